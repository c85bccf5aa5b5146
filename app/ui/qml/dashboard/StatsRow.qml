import QtQuick
import org.zelvo.Dudazurer

// Codec, frames, dropped, inputs and port of the live session.
Row {
    id: stats

    required property HostState host

    spacing: 18

    Repeater {
        model: Texts.statsCells(stats.host.stats, stats.host.port)
        delegate: Column {
            id: cell
            required property var modelData
            spacing: 1

            KText {
                text: cell.modelData.label
                font: Texts.mono(9, Font.Normal)
                color: KColor.muted
            }

            KText {
                text: cell.modelData.value
                font: Texts.mono(13, Font.Medium)
                color: KColor.ink
            }
        }
    }
}
