import QtQuick
import QtQuick.Templates as T
import org.zelvo.Dudazurer

// The outlined button on the card's surface.
T.Button {
    id: control

    leftPadding: 16
    rightPadding: 16
    topPadding: 11
    bottomPadding: 11
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
    focusPolicy: Qt.TabFocus
    Accessible.name: text

    contentItem: KText {
        text: control.text
        font: Texts.geist(15, Font.DemiBold)
        color: KColor.ink
        opacity: control.enabled ? 1 : 0.55
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: 14
        color: control.down ? KColor.chip : KColor.surface
        border.width: control.visualFocus ? 2 : 1
        border.color: control.visualFocus ? KColor.ink : KColor.hairline
    }
}
