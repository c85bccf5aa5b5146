import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// The red band: mark, title, this computer's name and ID, and the status
// capsule.
Rectangle {
    id: header

    required property var host

    implicitHeight: row.implicitHeight + 40
    color: KColor.accent

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        spacing: 14

        ZelvoMark {
            size: 40
            Rectangle {
                anchors.fill: parent
                radius: 10.4
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.3)
            }
        }

        ColumnLayout {
            spacing: 2
            KText {
                text: "Zelvo Dudazurer"
                color: "white"
                font: Texts.geist(26, Font.Black, -0.8)
            }
            KText {
                objectName: "hostLine"
                text: header.host.hostName + " \u00B7 ID " + header.host.hostShortCode
                color: "white"
                opacity: 0.85
                font: Texts.mono(12, Font.Normal)
            }
        }

        Item { Layout.fillWidth: true }

        Rectangle {
            id: badge
            implicitWidth: badgeRow.implicitWidth + 24
            implicitHeight: badgeRow.implicitHeight + 12
            radius: height / 2
            color: Qt.rgba(1, 1, 1, 0.16)

            Row {
                id: badgeRow
                anchors.centerIn: parent
                spacing: 6

                Rectangle {
                    width: 8
                    height: 8
                    radius: 4
                    anchors.verticalCenter: parent.verticalCenter
                    color: "white"
                    opacity: Texts.isSharing(header.host.state) ? 1.0 : 0.4
                }

                KText {
                    objectName: "statusText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: Texts.statusText(header.host.state, header.host.activeDeviceName)
                    color: "white"
                    font: Texts.geist(13, Font.DemiBold)
                }
            }
        }
    }
}
