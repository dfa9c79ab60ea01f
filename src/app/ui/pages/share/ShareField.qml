// The light grey, fully rounded field for a friend's invitation code.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

TextField {
    id: field

    implicitHeight: Design.u(80)
    leftPadding: Design.u(30)
    rightPadding: Design.u(30)
    verticalAlignment: TextInput.AlignVCenter
    selectByMouse: true
    font: MyTextStyle.regular(Theme.black87, TypeScale.small).font
    color: Theme.black87
    placeholderTextColor: Theme.placeholder
    background: Rectangle {
        radius: height / 2
        color: Theme.lightGrey
        border.color: field.activeFocus ? Theme.greenPressed : "transparent"
        border.width: 2
    }
    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText
}
