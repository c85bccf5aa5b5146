import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// A settings row: title and optional detail on the leading side, the
// accessory on the trailing one.
RowLayout {
    id: row

    property string title
    property var detail: null
    default property alias accessory: trailing.data

    Layout.fillWidth: true
    spacing: 12

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2

        KText {
            Layout.fillWidth: true
            text: row.title
            font: Texts.geist(14, Font.DemiBold)
            color: KColor.ink
            wrapMode: Text.Wrap
        }

        KText {
            Layout.fillWidth: true
            visible: row.detail !== null && row.detail !== undefined
            text: visible ? row.detail : ""
            font: Texts.geist(12, Font.Normal)
            color: KColor.secondaryText
            wrapMode: Text.Wrap
        }
    }

    Item {
        Layout.minimumWidth: 8
        Layout.preferredWidth: 8
    }

    Item {
        id: trailing
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
