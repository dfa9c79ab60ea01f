// A row that opens a sub-screen, with the current value and a subtitle.
import QtQuick
import Corvane

SettingRow {
    id: detail
    property string valueText

    trailing: [
        StyledText {
            objectName: "detailValue"
            visible: !!detail.valueText
            text: detail.valueText
            textStyle: MyTextStyle.regular(Theme.black54, TypeScale.body)
            anchors.verticalCenter: parent.verticalCenter
        },
        Image {
            width: 24
            height: 24
            source: Theme.image("icon_right")
            sourceSize: Qt.size(48, 48)
            mirror: LayoutMirroring.enabled
            anchors.verticalCenter: parent.verticalCenter
        }
    ]
}
