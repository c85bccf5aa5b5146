import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// A one-point hairline across the card.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: KColor.hairline
}
