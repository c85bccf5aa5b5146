import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// One permission: its state, what it is for, and the button that fixes it.
RowLayout {
    id: row

    property bool granted
    property string title
    property string subtitle
    property string buttonText
    signal fix()

    Layout.fillWidth: true
    spacing: 12

    KSymbol {
        objectName: "permissionIcon"
        Layout.alignment: Qt.AlignTop
        name: row.granted ? "checkmark.circle.fill" : "circle.dashed"
        color: row.granted ? KColor.accent : KColor.muted
        implicitWidth: 20
        implicitHeight: 20
    }

    ColumnLayout {
        Layout.alignment: Qt.AlignTop
        Layout.fillWidth: true
        spacing: 2

        KText {
            Layout.fillWidth: true
            text: row.title
            font: Texts.geist(14, Font.DemiBold)
        }

        KText {
            Layout.fillWidth: true
            text: row.subtitle
            font: Texts.geist(12, Font.Normal)
            color: KColor.secondaryText
            wrapMode: Text.Wrap
        }
    }

    KSecondaryButton {
        objectName: "fixButton"
        Layout.alignment: Qt.AlignTop
        visible: !row.granted
        text: row.buttonText
        onClicked: row.fix()
    }
}
