import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// "Add iPhone": a one-time invitation as a QR code with its expiry.
ColumnLayout {
    id: card

    required property HostState host

    Layout.fillWidth: true
    spacing: 12

    KEyebrow { text: "Add iPhone" }

    ColumnLayout {
        objectName: "pairingIntro"
        visible: !card.host.hasInvitation
        Layout.fillWidth: true
        spacing: 12

        KText {
            Layout.fillWidth: true
            text: "Pair a new iPhone or iPad"
            font: Texts.geist(18, Font.Bold)
            wrapMode: Text.Wrap
        }

        KText {
            Layout.fillWidth: true
            text: "Zelvo shows a QR code that works once and expires after two minutes. No account needed."
            font: Texts.geist(13, Font.Normal)
            color: KColor.secondaryText
            wrapMode: Text.Wrap
        }

        KPrimaryButton {
            objectName: "showPairingCodeButton"
            text: "Show pairing code"
            tone: KColor.accent
            onClicked: card.host.createInvitation()
        }
    }

    RowLayout {
        objectName: "pairingCodeArea"
        visible: card.host.hasInvitation
        Layout.fillWidth: true
        spacing: 16

        Rectangle {
            objectName: "pairingQRFrame"
            visible: qr.hasImage
            Layout.alignment: Qt.AlignTop
            implicitWidth: 196
            implicitHeight: 196
            radius: 12
            color: "white"
            border.width: 1
            border.color: KColor.hairline
            Accessible.role: Accessible.Graphic
            Accessible.name: "Pairing QR code"

            KPixelImage {
                id: qr
                objectName: "pairingQR"
                x: 8
                y: 8
                width: 180
                height: 180
                image: card.host.invitationQR
            }
        }

        ColumnLayout {
            id: details
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            // Its buttons rearrange to fit; they must not widen it.
            Layout.minimumWidth: 0
            Layout.preferredWidth: 0
            spacing: 8

            KText {
                Layout.fillWidth: true
                text: "Scan with Zelvo on your iPhone"
                font: Texts.geist(16, Font.Bold)
                wrapMode: Text.Wrap
            }

            KText {
                Layout.fillWidth: true
                text: "Single use. You'll confirm the device here before it can connect."
                font: Texts.geist(12, Font.Normal)
                color: KColor.secondaryText
                wrapMode: Text.Wrap
            }

            KClock {
                id: clock
                running: card.host.hasInvitation
            }

            KText {
                objectName: "expiryLine"
                readonly property var line: Texts.expiry(card.host.invitationExpiresAt, clock.now)
                text: line.text
                font: Texts.mono(12, Font.Medium)
                color: line.urgent ? KColor.accentText : KColor.secondaryText
            }

            PairingButtons {
                objectName: "pairingButtons"
                Layout.fillWidth: true
                code: card.host.invitationCode
                onCancel: card.host.cancelInvitation()
            }

            LinkButton {
                objectName: "newCodeButton"
                text: "New code"
                onClicked: card.host.createInvitation()
            }
        }
    }
}
