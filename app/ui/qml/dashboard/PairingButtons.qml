import QtQuick
import org.zelvo.Dudazurer

// "Copy code" and "Cancel": side by side when they fit, else stacked. A
// Flow decides from the width it is given, which nothing here changes, so
// the arrangement can never feed back into the width it was chosen from.
Flow {
    id: buttons

    property string code
    signal cancel()

    spacing: 8

    KSecondaryButton {
        id: copy
        objectName: "copyCodeButton"
        text: "Copy code"
        // Copies the code that was on screen when pressed.
        onClicked: Desktop.copyText(buttons.code)
    }

    KSecondaryButton {
        objectName: "cancelPairingButton"
        text: "Cancel"
        onClicked: buttons.cancel()
    }
}
