import QtQuick
import QtQuick.Controls

// A help tooltip over its parent, shown while the pointer rests on it.
MouseArea {
    id: area

    property string text

    anchors.fill: parent
    hoverEnabled: true
    acceptedButtons: Qt.NoButton

    ToolTip.visible: containsMouse
    ToolTip.delay: 600
    ToolTip.text: text
}
