// A white, fully rounded text field of the sign-in screens. `masked`
// draws every character as "•".
import QtQuick
import QtQuick.Controls.Basic
import Corvane

TextField {
    id: field

    property bool masked: false

    implicitWidth: Design.u(594)
    implicitHeight: Design.u(88)
    leftPadding: Design.u(40)
    rightPadding: Design.u(40)
    verticalAlignment: TextInput.AlignVCenter
    echoMode: masked ? TextInput.Password : TextInput.Normal
    passwordCharacter: "•"
    // Addresses and passwords are typed as they are: no completion, no
    // automatic capitals, dashes or quotes.
    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | (masked ? Qt.ImhSensitiveData : 0)
    selectByMouse: true
    font: MyTextStyle.regular(Theme.black87, TypeScale.body).font
    color: Theme.black87
    placeholderTextColor: Theme.placeholder
    background: Rectangle {
        radius: height / 2
        color: Theme.white
        border.color: field.activeFocus ? Theme.greenPressed : "transparent"
        border.width: 2
    }
    Accessible.name: placeholderText
}
