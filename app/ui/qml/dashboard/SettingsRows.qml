import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// The seven switches, with the disconnect countdown while one runs. Every
// switch writes the host's (or updater's) property, which stores and
// applies it.
ColumnLayout {
    id: rows

    required property HostState host
    required property AppUpdater updater

    Layout.fillWidth: true
    spacing: 14

    KRow {
        title: "Allow control"
        detail: rows.host.allowInput ? "Your iPhone can move the pointer and type."
                                     : "View only. Pointer and keyboard events are ignored."
        KSwitch {
            objectName: "allowInputSwitch"
            label: "Allow control"
            checked: rows.host.allowInput
            onToggled: rows.host.allowInput = checked
        }
    }

    KRow {
        title: "Connect from anywhere"
        detail: rows.host.relayStatusText
        KSwitch {
            objectName: "remoteAccessSwitch"
            label: "Connect from anywhere"
            checked: rows.host.remoteAccess
            onToggled: rows.host.remoteAccess = checked
        }
    }

    KRow {
        title: "Start sharing when Zelvo opens"
        KSwitch {
            objectName: "shareOnLaunchSwitch"
            label: "Start sharing when Zelvo opens"
            checked: rows.host.shareOnLaunch
            onToggled: rows.host.shareOnLaunch = checked
        }
    }

    KRow {
        title: "Keep awake while sharing"
        detail: "Stops this computer from sleeping mid-session."
        KSwitch {
            objectName: "keepAwakeSwitch"
            label: "Keep awake"
            checked: rows.host.keepAwake
            onToggled: rows.host.keepAwake = checked
        }
    }

    KRow {
        title: "Update automatically"
        detail: "Version " + rows.updater.versionString
                + (rows.updater.canCheck
                   ? ". New versions download in the background and install when Zelvo Dudazurer next restarts."
                   : ". New versions come from your system's package manager.")
        KSwitch {
            objectName: "automaticUpdatesSwitch"
            label: "Update automatically"
            checked: rows.updater.automaticUpdates
            onToggled: rows.updater.automaticUpdates = checked
        }
    }

    KRow {
        title: "Let the iPhone turn off this display when it disconnects"
        detail: "Only if the iPhone asks for it in its settings. A lost connection waits a minute; using this computer cancels it."
        KSwitch {
            objectName: "allowDisconnectActionsSwitch"
            label: "Let the iPhone turn off this display"
            checked: rows.host.allowDisconnectActions
            onToggled: rows.host.allowDisconnectActions = checked
        }
    }

    CountdownNotice {
        objectName: "countdownNotice"
        host: rows.host
        visible: Texts.hasMoment(rows.host.disconnectCountdown)
    }

    KRow {
        title: "Let iPhone switch displays"
        KSwitch {
            objectName: "allowRemoteDisplaySwitchSwitch"
            label: "Let iPhone switch displays"
            checked: rows.host.allowRemoteDisplaySwitch
            onToggled: rows.host.allowRemoteDisplaySwitch = checked
        }
    }
}
