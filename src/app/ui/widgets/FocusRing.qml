// The keyboard focus mark around a control, drawn only while Tab put the
// focus there. `inside` draws it within the target (full-width rows, whose
// neighbours would cover a ring drawn outside).
import QtQuick
import Corvane

Rectangle {
    property Item target
    property bool shown: false
    property bool inside: false
    readonly property real offset: inside ? -2 : 2

    x: target ? target.x - offset : 0
    y: target ? target.y - offset : 0
    width: target ? target.width + 2 * offset : 0
    height: target ? target.height + 2 * offset : 0
    radius: target && target.radius !== undefined ? Math.max(0, target.radius + offset) : Radius.small
    color: "transparent"
    border.color: Theme.focusRing
    border.width: 2
    visible: shown
    Accessible.ignored: true
}
