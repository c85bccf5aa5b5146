import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import org.zelvo.Dudazurer

// One shareable display; choosing it makes it the shared one.
T.AbstractButton {
    id: row

    property var info
    property bool selected: false
    signal chosen()

    objectName: "displayRow"
    implicitHeight: content.implicitHeight + 24
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.RadioButton
    Accessible.name: info ? info.name : ""
    Accessible.checked: selected
    onClicked: chosen()

    background: Rectangle {
        radius: 12
        color: row.selected ? KColor.accentWash : KColor.surface
        border.width: row.visualFocus ? 2 : 1
        border.color: row.selected ? Qt.rgba(KColor.accent.r, KColor.accent.g, KColor.accent.b, 0.5) : KColor.hairline
    }

    contentItem: Item {}

    RowLayout {
        id: content
        x: 12
        y: 12
        width: row.width - 24
        spacing: 8

        KSymbol {
            name: Texts.displaySymbol(row.info.id)
            color: KColor.ink
            implicitWidth: 20
            implicitHeight: 20
        }

        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true

            KText {
                Layout.fillWidth: true
                text: row.info.name
                font: Texts.geist(14, Font.DemiBold)
                elide: Text.ElideRight
            }

            KText {
                objectName: "sizeLine"
                text: Texts.sizeLine(row.info)
                font: Texts.mono(11, Font.Normal)
                color: KColor.muted
            }
        }

        KSymbol {
            visible: row.selected
            name: "checkmark.circle.fill"
            color: KColor.accent
            implicitWidth: 18
            implicitHeight: 18
        }
    }
}
