import QtQuick
import QtQuick.Templates as T
import org.zelvo.Dudazurer

// A text button in the accent text colour.
T.AbstractButton {
    id: control

    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight + 4
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Link
    Accessible.name: text

    contentItem: KText {
        text: control.text
        font: Texts.geist(13, Font.Normal)
        color: KColor.accentText
        opacity: control.down ? 0.7 : 1
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
