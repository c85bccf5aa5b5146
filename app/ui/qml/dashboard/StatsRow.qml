import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// Codec, frames, dropped, inputs and port of the live session.
Row {
    id: stats

    required property HostState host

    spacing: 18

    Repeater {
        model: Texts.statsCells(stats.host.stats, stats.host.port)
        delegate: Column {
            required property var modelData
            spacing: 1

            KText {
                text: modelData.label
                font: Texts.mono(9, Font.Normal)
                color: KColor.muted
            }

            KText {
                text: modelData.value
                font: Texts.mono(13, Font.Medium)
                color: KColor.ink
            }
        }
    }
}
