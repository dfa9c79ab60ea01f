// A row with a check box; a tap asks the controller to flip the value.
import QtQuick
import Corvane

SettingRow {
    id: toggle
    property bool value: false

    trailing: [
        Image {
            objectName: "toggleBox"
            width: 24
            height: 24
            source: Theme.image(toggle.value ? "checkbox_on" : "checkbox_off")
            sourceSize: Qt.size(48, 48)
        }
    ]
    checkable: true
    on: value
    Accessible.onToggleAction: activate()
}
