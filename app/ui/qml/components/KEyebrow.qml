import QtQuick
import org.zelvo.Dudazurer

// A card's small heading.
KText {
    font: Texts.geist(13, Font.DemiBold)
    color: KColor.secondaryText
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
