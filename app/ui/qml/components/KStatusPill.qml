import QtQuick
import org.zelvo.Dudazurer

// A capsule with a dot: red-tinted when `live`, grey otherwise.
Rectangle {
    id: pill

    property string text
    property bool live: false

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 10
    radius: height / 2
    color: live ? KColor.accentWash : KColor.chip
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6

        Rectangle {
            width: 7
            height: 7
            radius: 3.5
            anchors.verticalCenter: parent.verticalCenter
            color: pill.live ? KColor.accent : KColor.muted
        }

        KText {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.text
            font: Texts.geist(12, Font.DemiBold)
            color: pill.live ? KColor.accentText : KColor.secondaryText
        }
    }
}
