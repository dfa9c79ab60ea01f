// A full-width white button with a grey border: the account actions.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

AbstractButton {
    id: control

    property color labelColor: Theme.black87
    property real labelSize: 15

    implicitHeight: Design.u(96)
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    contentItem: StyledText {
        text: control.text
        textStyle: MyTextStyle.medium(control.labelColor, control.labelSize)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: height / 2
        color: control.down ? Theme.pressed : control.hovered ? Theme.hover : Theme.white
        border.color: Theme.border
        border.width: 1
        FocusRing { target: parent; shown: control.visualFocus; x: -2; y: -2 }
    }

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onSpacePressed: clicked()
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()
}
