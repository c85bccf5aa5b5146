import QtQuick
import org.zelvo.Dudazurer

// Every text of the views: never interpreted as markup, so a device or file
// name from a peer shows exactly as it was sent.
Text {
    textFormat: Text.PlainText
    color: KColor.ink
    font: Texts.geist(13, Font.Normal)
}
