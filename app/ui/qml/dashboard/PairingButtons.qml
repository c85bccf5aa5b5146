import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// "Copy code" and "Cancel": side by side when they fit, else stacked.
GridLayout {
    id: buttons

    property string code
    // The width the column offers (the grid's own follows its arrangement).
    property real availableWidth
    signal cancel()

    readonly property bool fitsSideBySide: copy.implicitWidth + cancelButton.implicitWidth + columnSpacing
                                           <= availableWidth

    columns: fitsSideBySide ? 2 : 1
    columnSpacing: 8
    rowSpacing: 8

    KSecondaryButton {
        id: copy
        objectName: "copyCodeButton"
        text: "Copy code"
        // Copies the code that was on screen when pressed.
        onClicked: Desktop.copyText(buttons.code)
    }

    KSecondaryButton {
        id: cancelButton
        objectName: "cancelPairingButton"
        text: "Cancel"
        onClicked: buttons.cancel()
    }
}
