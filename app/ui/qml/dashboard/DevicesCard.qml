pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// The paired devices; each can be forgotten.
ColumnLayout {
    id: card

    required property HostState host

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

    // The rows sit in a positioner, not straight in the layout: the list
    // is replaced whenever the devices change, and a layout must never hold
    // on to a row that the repeater has already let go.
    Column {
        id: list
        objectName: "deviceList"
        Layout.fillWidth: true
        spacing: 12

        Repeater {
            model: card.host.devices
            delegate: DeviceRow {
                required property var modelData
                width: list.width
                device: modelData
                connected: card.host.activeDeviceName === modelData.name
                onForget: card.host.forgetDevice(modelData.id)
            }
        }
    }
}
