// A square button showing one Material glyph; `description` is what a
// screen reader says for it.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

AbstractButton {
    id: control

    property string glyph
    property string description
    property real iconSize: 22
    property color iconColor: Theme.black87
    property color hoverColor: Theme.hover
    property color pressedColor: Theme.pressed
    property real radius: 8

    implicitWidth: 36
    implicitHeight: 36
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    contentItem: MaterialIcon {
        glyph: control.glyph
        size: control.iconSize
        color: control.iconColor
    }
    background: Rectangle {
        radius: control.radius
        color: control.down ? control.pressedColor : control.hovered ? control.hoverColor : "transparent"
        FocusRing { target: parent; shown: control.visualFocus; x: -2; y: -2 }
    }

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Accessible.role: Accessible.Button
    Accessible.name: description
    Accessible.onPressAction: clicked()
}
