// Upload and download speeds: one decimal and the unit (12.5kb/s). The rows
// follow the layout: in Arabic the label comes first, from the right.
import QtQuick
import Corvane

Column {
    id: display

    property var traffic

    spacing: Design.u(15)

    Repeater {
        model: [
            { "glyph": Icons.arrowUpward, "label": S.upload, "value": display.traffic ? display.traffic.upText : "" },
            { "glyph": Icons.arrowDownward, "label": S.download, "value": display.traffic ? display.traffic.downText : "" }
        ]
        Row {
            required property var modelData
            required property int index
            anchors.right: parent.right
            spacing: 4
            MaterialIcon {
                glyph: modelData.glyph
                size: 16
                width: Design.u(30)
                color: index === 0 ? Theme.green : Theme.red
                anchors.verticalCenter: parent.verticalCenter
            }
            StyledText {
                text: modelData.label
                textStyle: MyTextStyle.regular(Theme.black54, TypeScale.small)
                anchors.verticalCenter: parent.verticalCenter
            }
            StyledText {
                objectName: index === 0 ? "uploadSpeed" : "downloadSpeed"
                text: modelData.value
                textStyle: MyTextStyle.semiBold(Theme.black87, TypeScale.small)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
