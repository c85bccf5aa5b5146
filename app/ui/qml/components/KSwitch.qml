import QtQuick
import QtQuick.Templates as T
import org.zelvo.Dudazurer

// An on/off switch tinted with the accent; its label is not drawn but names
// it for accessibility.
T.Switch {
    id: control

    property string label

    implicitWidth: 40
    implicitHeight: 24
    padding: 0
    focusPolicy: Qt.TabFocus
    Accessible.name: label

    indicator: Rectangle {
        width: control.width
        height: control.height
        radius: height / 2
        // Off must still stand out from the card (the hairline does not).
        color: control.checked ? KColor.accent : KColor.muted
        border.width: control.visualFocus ? 2 : 0
        border.color: KColor.ink

        Rectangle {
            width: parent.height - 4
            height: width
            radius: width / 2
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.08)
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }

    contentItem: Item {}
}
