import QtQuick
import QtQuick.Templates as T
import org.zelvo.Dudazurer

// The filled button: `tone` behind a `label`-coloured title.
T.Button {
    id: control

    property color tone: KColor.accent
    property color label: KColor.onAccent

    leftPadding: 18
    rightPadding: 18
    topPadding: 12
    bottomPadding: 12
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
    focusPolicy: Qt.TabFocus
    Accessible.name: text

    contentItem: KText {
        text: control.text
        font: Texts.geist(15, Font.DemiBold)
        color: control.label
        opacity: control.enabled ? 1 : 0.55
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: 14
        color: control.tone
        opacity: control.down ? 0.85 : 1
        border.width: control.visualFocus ? 2 : 0
        border.color: KColor.ink
    }
}
