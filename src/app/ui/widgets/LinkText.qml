// An underlined text that acts like a button (white on the green panels).
import QtQuick
import QtQuick.Controls.Basic
import Corvane

AbstractButton {
    id: control

    property color color: Theme.white
    property real textSize: Design.u(28)

    implicitWidth: label.implicitWidth + 8
    implicitHeight: Math.max(label.implicitHeight + 8, 28)
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    contentItem: Text {
        id: label
        text: control.text
        color: control.color
        font.family: Theme.fontFamily
        font.pixelSize: Math.max(1, Math.round(control.textSize))
        font.underline: true
        opacity: control.down ? 0.7 : 1
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
    background: Item {
        FocusRing { target: parent; shown: control.visualFocus; x: -2; y: -2 }
    }

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onSpacePressed: clicked()
    Accessible.role: Accessible.Link
    Accessible.name: text
    Accessible.onPressAction: clicked()
}
