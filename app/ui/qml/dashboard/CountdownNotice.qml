import QtQuick
import QtQuick.Layouts
import QtQuick.Controls
import org.zelvo.Dudazurer

// "Turning the display off in n s": counts down once a second while shown.
RowLayout {
    id: notice

    required property HostState host

    Layout.fillWidth: true
    Accessible.role: Accessible.StaticText
    Accessible.name: countdownText.text

    KClock {
        id: clock
        running: notice.visible
    }

    KText {
        id: countdownText
        objectName: "countdownText"
        Layout.fillWidth: true
        text: Texts.countdown(notice.host.disconnectCountdown, clock.now)
        font: Texts.geist(12, Font.Normal)
        color: KColor.accentText
        wrapMode: Text.Wrap
    }

    Button {
        id: cancel
        objectName: "cancelCountdownButton"
        text: "Cancel"
        onClicked: notice.host.cancelDisconnectTimer()
        contentItem: KText {
            text: cancel.text
            font: cancel.font
            color: KColor.ink
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
