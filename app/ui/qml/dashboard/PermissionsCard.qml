import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// Screen Recording and Accessibility: granted or not, and how to fix it.
ColumnLayout {
    id: card

    required property HostState host
    required property bool ready

    readonly property bool screenGranted: Texts.screenRecordingGranted(host.screenPermission, host.needsRelaunch)

    Layout.fillWidth: true
    spacing: 12

    RowLayout {
        Layout.fillWidth: true

        KEyebrow {
            text: card.ready ? "Permissions" : "Set up Zelvo \u00B7 permissions needed"
        }

        Item { Layout.fillWidth: true }

        KStatusPill {
            objectName: "allSetPill"
            visible: card.ready
            text: "All set"
            live: false
        }
    }

    KText {
        visible: !card.ready
        Layout.fillWidth: true
        text: "Two quick permissions let your iPhone see and control this computer."
        font: Texts.geist(18, Font.Bold)
        wrapMode: Text.Wrap
    }

    PermissionRow {
        objectName: "screenRecordingRow"
        granted: card.screenGranted
        title: "Screen Recording"
        subtitle: card.host.needsRelaunch ? "The X server stopped answering. Restart Zelvo Dudazurer to reconnect."
                                          : "Needed to show your computer's screen on your iPhone. A Wayland-only session has no capture."
        buttonText: card.host.needsRelaunch ? "Restart" : "Grant\u2026"
        // X11 has no permission dialog: a restart applies a change, and
        // otherwise the host reads the screen again.
        onFix: card.host.needsRelaunch ? card.host.relaunch() : card.host.refreshDisplays()
    }

    KDivider {}

    PermissionRow {
        objectName: "accessibilityRow"
        granted: card.host.accessibility
        title: "Accessibility"
        subtitle: "Needed to move the pointer and type: the X server's input extension XTEST. Viewing works without it."
        buttonText: "Grant\u2026"
        onFix: card.host.refreshDisplays()
    }

    KSecondaryButton {
        objectName: "recheckButton"
        text: "Re-check"
        onClicked: card.host.refreshDisplays()
    }
}
