import QtQuick
import QtQuick.Layouts
import org.zelvo.Dudazurer

// A red-tinted notice with the exclamation mark, full width.
Rectangle {
    id: notice

    property string text

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 20
    implicitWidth: row.implicitWidth + 24
    radius: 10
    color: KColor.accentWash

    RowLayout {
        id: row
        x: 12
        y: 10
        width: notice.width - 24
        spacing: 6

        KSymbol {
            name: "exclamationmark.circle.fill"
            color: KColor.accentText
            implicitWidth: 15
            implicitHeight: 15
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
        }

        KText {
            objectName: "noticeText"
            Layout.fillWidth: true
            text: notice.text
            font: Texts.geist(13, Font.Medium)
            color: KColor.accentText
            wrapMode: Text.Wrap
        }
    }
}
