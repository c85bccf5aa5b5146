import QtQuick
import QtQuick.Templates as T
import org.zelvo.Dudazurer

// A text button in the accent text colour.
T.AbstractButton {
    id: control

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight + 4
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Link
    Accessible.name: text

    contentItem: KText {
        id: label
        text: control.text
        font: Texts.geist(13, Font.Normal)
        color: KColor.accentText
        opacity: control.down ? 0.7 : 1
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
