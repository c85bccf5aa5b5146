import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import org.zelvo.Dudazurer

// The pairing approval: a modal sheet over the dashboard that mirrors the
// host's pending request. Escape declines; Return allows once the sheet has
// been up for a second.
Popup {
    id: sheet

    required property ApprovalPresenter presenter

    objectName: "approvalSheet"
    parent: Overlay.overlay
    x: Math.round((parent.width - width) / 2)
    y: Math.round((parent.height - height) / 2)
    width: 420
    padding: 24
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    visible: presenter.shown

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }

    background: Rectangle {
        radius: 16
        color: KColor.surface
        border.width: 1
        border.color: KColor.hairline
    }

    KClock {
        id: clock
        running: sheet.visible
    }

    // The popup takes Escape for itself before its content sees it.
    Shortcut {
        sequence: "Escape"
        enabled: sheet.visible
        onActivated: sheet.presenter.decline()
    }

    // The popup's only content item, so that the popup takes its size.
    FocusScope {
        anchors.fill: parent
        focus: true
        implicitHeight: content.implicitHeight
        implicitWidth: content.implicitWidth

        Keys.onReturnPressed: sheet.presenter.returnPressed()
        Keys.onEnterPressed: sheet.presenter.returnPressed()

        ColumnLayout {
            id: content
            width: parent.width
            spacing: 14

            ZelvoMark { size: 44 }

            KText {
                objectName: "approvalTitle"
                Layout.fillWidth: true
                text: sheet.presenter.title
                font: Texts.geist(22, Font.Black, -0.5)
                wrapMode: Text.Wrap
            }

            KText {
                Layout.fillWidth: true
                text: "Check this code matches the one on the iPhone. Approved devices can see the shared display, and can control it only when you allow control."
                font: Texts.geist(13, Font.Normal)
                color: KColor.secondaryText
                wrapMode: Text.Wrap
            }

            Rectangle {
                implicitWidth: code.implicitWidth + 28
                implicitHeight: code.implicitHeight + 16
                radius: 10
                color: KColor.accentWash

                KText {
                    id: code
                    objectName: "approvalCode"
                    anchors.centerIn: parent
                    text: sheet.presenter.shortCode
                    font: Texts.mono(28, Font.Medium)
                    color: KColor.accentText
                }
            }

            KText {
                objectName: "approvalValidity"
                readonly property var line: Texts.approvalValidity(sheet.presenter.deadline, clock.now)
                visible: Texts.hasMoment(sheet.presenter.deadline)
                text: line.text
                font: Texts.mono(12, Font.Medium)
                color: line.urgent ? KColor.accentText : KColor.secondaryText
            }

            RowLayout {
                Layout.fillWidth: true

                Item { Layout.fillWidth: true }

                KSecondaryButton {
                    objectName: "declineButton"
                    text: "Decline"
                    onClicked: sheet.presenter.decline()
                }

                KPrimaryButton {
                    objectName: "allowButton"
                    text: "Allow"
                    tone: KColor.accent
                    enabled: !Texts.passed(sheet.presenter.deadline, clock.now)
                    onClicked: sheet.presenter.allow()
                }
            }
        }
    }
}
