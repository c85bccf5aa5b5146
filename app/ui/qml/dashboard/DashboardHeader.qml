import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// The red band: mark, title, this computer's name and ID, and the status
// capsule.
Rectangle {
    id: header

    required property HostState host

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
            Layout.fillWidth: true
            spacing: 2
            KText {
                text: "Zelvo Dudazurer"
                color: "white"
                font: Texts.geist(26, Font.Black, -0.8)
            }
            KText {
                objectName: "hostLine"
                Layout.fillWidth: true
                text: header.host.hostName + " \u00B7 ID " + header.host.hostShortCode
                color: "white"
                opacity: 0.85
                font: Texts.mono(12, Font.Normal)
                elide: Text.ElideRight
            }
        }

        Rectangle {
            id: badge
            objectName: "statusCapsule"
            // At most half the band: a long device name elides inside it.
            Layout.maximumWidth: Math.max(0, row.width / 2)
            implicitWidth: Math.ceil(badgeRow.implicitWidth) + 24
            implicitHeight: badgeRow.implicitHeight + 12
            radius: height / 2
            color: Qt.rgba(1, 1, 1, 0.16)

            RowLayout {
                id: badgeRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 6

                Rectangle {
                    objectName: "statusDot"
                    implicitWidth: 8
                    implicitHeight: 8
                    radius: 4
                    color: "white"
                    opacity: header.host.state === HostState.SharingState.sharing ? 1.0 : 0.4
                }

                KText {
                    objectName: "statusText"
                    Layout.fillWidth: true
                    text: Texts.statusText(header.host.state, header.host.activeDeviceName)
                    color: "white"
                    font: Texts.geist(13, Font.DemiBold)
                    elide: Text.ElideRight
                }
            }
        }
    }
}
