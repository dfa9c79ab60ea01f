// A small button showing our copy icon; `description` is what a screen
// reader says for it.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

AbstractButton {
    id: control

    property string description

    implicitWidth: 36
    implicitHeight: 36
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            width: 20
            height: 20
            source: Theme.image("icon_copy")
            sourceSize: Qt.size(40, 40)
            opacity: control.down ? 0.6 : 1
        }
    }
    background: Rectangle {
        radius: 8
        color: control.down ? Theme.pressed : control.hovered ? Theme.hover : "transparent"
        FocusRing { target: parent; shown: control.visualFocus; x: -2; y: -2 }
    }

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onSpacePressed: clicked()
    Accessible.role: Accessible.Button
    Accessible.name: description
    Accessible.onPressAction: clicked()
}
