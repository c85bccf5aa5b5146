pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// "Share": the display chooser, the Screen Recording prompt, start and stop,
// the settings, the disconnect countdown, the statistics and the last event.
ColumnLayout {
    id: card

    required property HostState host
    required property AppUpdater updater

    readonly property bool connected: host.activeDeviceName !== null && host.activeDeviceName !== undefined

    Layout.fillWidth: true
    spacing: 12

    KEyebrow { text: "Share" }

    KText {
        text: "Choose what your iPhone sees"
        font: Texts.geist(18, Font.Bold)
    }

    ColumnLayout {
        objectName: "screenRecordingPrompt"
        visible: card.host.displays.length === 0 || card.host.needsRelaunch
        Layout.fillWidth: true
        spacing: 10

        KNotice {
            text: card.host.needsRelaunch
                  ? "The X server stopped answering. Restart Zelvo Dudazurer to start showing your screen."
                  : "Zelvo needs an X11 display it can read to show your computer's screen on your iPhone."
        }

        KPrimaryButton {
            objectName: "restartButton"
            visible: card.host.needsRelaunch
            text: "Restart Zelvo Dudazurer"
            tone: KColor.accent
            onClicked: card.host.relaunch()
        }

        KPrimaryButton {
            objectName: "allowScreenRecordingButton"
            visible: !card.host.needsRelaunch
            text: "Read the Screen Again"
            tone: KColor.accent
            // X11 has no prompt to show: reading the screen again is the
            // request.
            onClicked: card.host.refreshDisplays()
        }

        KText {
            visible: !card.host.needsRelaunch
            Layout.fillWidth: true
            text: "Start Zelvo Dudazurer in an X11 session (a Wayland-only session has no capture), then come back."
            font: Texts.geist(12, Font.Normal)
            color: KColor.secondaryText
            wrapMode: Text.Wrap
        }
    }

    // A positioner, not a layout, holds the rows: the list is replaced
    // when a display comes or goes (the phone's display at a session's
    // end), and a layout must never hold on to a row already let go.
    Column {
        id: displayList
        objectName: "displayChooser"
        Layout.fillWidth: true
        spacing: 8
        visible: card.host.displays.length > 0

        Repeater {
            model: card.host.displays
            delegate: DisplayRow {
                required property var modelData
                width: displayList.width
                info: modelData
                selected: modelData.id === card.host.selectedDisplayID
                onChosen: card.host.selectDisplay(modelData.id)
            }
        }
    }

    KNotice {
        objectName: "errorNotice"
        visible: card.host.state === HostState.SharingState.error
        text: card.host.stateError
    }

    // Side by side while they fit, at the leading edge; else "Disconnect"
    // takes a line of its own, where the card's whole width is the name's.
    // A Flow decides from the width it is given, which nothing here changes,
    // so the arrangement can never feed back into the width it was chosen
    // from.
    Flow {
        id: controls
        objectName: "sharingControls"
        Layout.fillWidth: true
        spacing: 10

        KPrimaryButton {
            objectName: "stopSharingButton"
            visible: card.host.state === HostState.SharingState.sharing
            text: "Stop Sharing"
            tone: KColor.ink
            label: KColor.surface
            ToolTipArea { text: "Stop sharing (Ctrl+.)" }
            onClicked: card.host.stopSharing()
        }

        KPrimaryButton {
            objectName: "startSharingButton"
            visible: card.host.state !== HostState.SharingState.sharing
            text: "Start Sharing"
            tone: KColor.accent
            onClicked: card.host.start()
        }

        KSecondaryButton {
            objectName: "disconnectButton"
            visible: card.connected
            // Its natural width (rounded up, so that rounding never elides
            // it), at most the card's: a longer name elides inside it.
            width: Math.min(Math.ceil(implicitWidth), controls.width)
            text: Texts.disconnectTitle(card.host.activeDeviceName)
            onClicked: card.host.disconnectDevice()
        }
    }

    KDivider {}

    SettingsRows {
        host: card.host
        updater: card.updater
    }

    KDivider { visible: card.connected }

    StatsRow {
        objectName: "statsRow"
        visible: card.connected
        host: card.host
    }

    KText {
        objectName: "lastEvent"
        visible: card.host.lastEvent !== null && card.host.lastEvent !== undefined
        Layout.fillWidth: true
        text: visible ? card.host.lastEvent : ""
        font: Texts.geist(12, Font.Normal)
        color: KColor.muted
        wrapMode: Text.Wrap
    }
}
