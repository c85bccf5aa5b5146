import QtQuick
import org.zelvo.Dudazurer

// The product mark: "ZEL" on a red rounded square of side `size`.
Rectangle {
    id: mark

    property real size: 40

    width: size
    height: size
    radius: 0.24 * size
    color: KColor.accent
    Accessible.ignored: true

    Text {
        anchors.fill: parent
        anchors.leftMargin: 0.1 * mark.size
        anchors.rightMargin: 0.1 * mark.size
        text: "ZEL"
        textFormat: Text.PlainText
        color: "white"
        font: Texts.geist(0.3 * mark.size, Font.Black, -0.011 * mark.size)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.max(1, Math.floor(0.15 * mark.size))
        maximumLineCount: 1
    }
}
