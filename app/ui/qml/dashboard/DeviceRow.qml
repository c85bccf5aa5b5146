import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// A paired device: its kind, name, short code and pairing date.
RowLayout {
    id: row

    property var device
    property bool connected: false
    signal forget()

    objectName: "deviceRow"
    // Tighter than a layout's usual 5: in the narrowest window the short
    // code and the whole pairing date just fit beside "Forget".
    spacing: 3

    Rectangle {
        implicitWidth: 36
        implicitHeight: 36
        radius: 10
        color: KColor.accentWash

        KSymbol {
            anchors.centerIn: parent
            width: 18
            height: 18
            name: Texts.deviceSymbol(row.device.name)
            color: KColor.accent
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 1

        RowLayout {
            spacing: 6
            Layout.fillWidth: true

            // Its natural width at most (rounded up: layouts round down to
            // whole pixels), so the pill follows the name; a long name elides
            // before the pill.
            KText {
                objectName: "deviceName"
                Layout.fillWidth: true
                Layout.maximumWidth: Math.ceil(implicitWidth)
                text: Texts.isolated(row.device.name)
                font: Texts.geist(14, Font.DemiBold)
                elide: Text.ElideRight
            }

            KStatusPill {
                id: pill
                objectName: "connectedPill"
                visible: row.connected
                text: "Connected"
                live: true
            }

            Item { Layout.fillWidth: true }
        }

        KText {
            objectName: "deviceDetail"
            Layout.fillWidth: true
            text: Texts.deviceDetail(row.device.shortCode, row.device.pairedAt)
            font: Texts.mono(11, Font.Normal)
            color: KColor.muted
            elide: Text.ElideRight
        }
    }

    KSecondaryButton {
        objectName: "forgetButton"
        text: "Forget"
        Accessible.name: "Forget " + row.device.name
        onClicked: row.forget()
    }
}
