// The privileged service: its state below the title, the action at the right.
import QtQuick
import Corvane

SettingRow {
    id: service
    property string statusText
    property string actionLabel

    subtitle: statusText
    trailing: [
        StyledText {
            objectName: "serviceAction"
            text: service.actionLabel
            textStyle: MyTextStyle.medium(Theme.green, TypeScale.body)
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
