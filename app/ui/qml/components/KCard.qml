import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// A card: its items stacked leading-aligned, 12 apart, on the surface.
Rectangle {
    id: card

    default property alias content: column.data
    property real padding: 16

    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding
    radius: 16
    color: KColor.surface
    border.width: 1
    border.color: KColor.hairline

    ColumnLayout {
        id: column
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        spacing: 12
    }
}
