import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import org.zelvo.Dudazurer

// The dashboard window: the red header band over a scrolling canvas of
// cards in two columns, and the approval sheet over them.
Window {
    id: window

    required property HostState host
    required property AppUpdater updater

    readonly property bool permissionsReady: Texts.permissionsReady(host.screenPermission, host.needsRelaunch,
                                                                    host.accessibility)

    title: "Zelvo Dudazurer"
    minimumWidth: 760
    minimumHeight: 600
    width: 960
    height: 820
    color: KColor.surface

    // Closing the window while a request waits declines that request.
    onClosing: approval.dismissed()

    // The tray menu shows these; a tray item's shortcut never fires, so
    // the window holds them for the whole application.
    Shortcut {
        objectName: "stopSharingShortcut"
        sequence: "Ctrl+."
        context: Qt.ApplicationShortcut
        enabled: window.host.state === HostState.SharingState.sharing
        onActivated: window.host.stopSharing()
    }

    Shortcut {
        objectName: "quitShortcut"
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: window.host.quit()
    }

    ApprovalPresenter {
        id: approval
        host: window.host
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        DashboardHeader {
            objectName: "header"
            Layout.fillWidth: true
            host: window.host
        }

        ScrollView {
            id: scroll
            objectName: "scrollArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            // Shown whenever the cards are taller than the window, not only
            // while scrolling: a hidden bar hides that there is more below.
            ScrollBar.vertical.objectName: "dashboardScrollBar"
            ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            background: Rectangle { color: KColor.canvas }

            ColumnLayout {
                id: cards
                width: scroll.availableWidth - 40
                x: 20
                spacing: 16

                Item { implicitHeight: 4 }

                KCard {
                    objectName: "permissionsCardTop"
                    visible: !window.permissionsReady
                    Layout.fillWidth: true
                    PermissionsCard { host: window.host; ready: window.permissionsReady }
                }

                Row {
                    id: columns
                    Layout.fillWidth: true
                    spacing: 16
                    readonly property real columnWidth: (width - spacing) / 2

                    ColumnLayout {
                        width: columns.columnWidth
                        spacing: 16

                        KCard {
                            objectName: "sharingCard"
                            Layout.fillWidth: true
                            SharingCard { host: window.host; updater: window.updater }
                        }

                        KCard {
                            objectName: "permissionsCardLeft"
                            visible: window.permissionsReady
                            Layout.fillWidth: true
                            PermissionsCard { host: window.host; ready: window.permissionsReady }
                        }
                    }

                    ColumnLayout {
                        width: columns.columnWidth
                        spacing: 16

                        KCard {
                            objectName: "pairingCard"
                            Layout.fillWidth: true
                            PairingCard { host: window.host }
                        }

                        KCard {
                            objectName: "devicesCard"
                            Layout.fillWidth: true
                            DevicesCard { host: window.host }
                        }
                    }
                }

                Item { implicitHeight: 4 }
            }
        }
    }

    ApprovalSheet {
        presenter: approval
    }
}
