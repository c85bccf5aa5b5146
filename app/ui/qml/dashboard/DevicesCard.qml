import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// The paired devices; each can be forgotten.
ColumnLayout {
    id: card

    required property var host

    Layout.fillWidth: true
    spacing: 12

    KEyebrow { text: "Paired devices" }

    KText {
        objectName: "noDevices"
        visible: card.host.devices.length === 0
        text: "No devices yet."
        font: Texts.geist(13, Font.Normal)
        color: KColor.muted
    }

    Repeater {
        model: card.host.devices
        delegate: DeviceRow {
            required property var modelData
            device: modelData
            connected: card.host.activeDeviceName === modelData.name
            onForget: card.host.forgetDevice(modelData.id)
        }
    }
}
