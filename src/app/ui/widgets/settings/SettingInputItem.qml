// A row with a small numeric input at the right and a subtitle; the row
// itself is not tappable.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

SettingRow {
    id: input
    property alias field: field
    property string hint

    tappable: false
    trailing: [
        TextField {
            id: field
            objectName: "settingInput"
            width: Design.u(288)
            height: Design.u(64)
            horizontalAlignment: TextInput.AlignHCenter
            verticalAlignment: TextInput.AlignVCenter
            inputMethodHints: Qt.ImhDigitsOnly
            placeholderText: input.hint
            placeholderTextColor: Theme.placeholder
            font: MyTextStyle.regular(Theme.black87, TypeScale.body).font
            padding: 2
            background: Rectangle {
                radius: height / 2
                color: Theme.lightGrey
                border.color: field.activeFocus ? Theme.green : "transparent"
            }
            Accessible.name: input.title
        }
    ]
}
