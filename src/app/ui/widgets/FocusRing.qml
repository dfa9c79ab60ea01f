// The keyboard focus mark around a control, drawn only while Tab put the
// focus there.
import QtQuick
import Corvane

Rectangle {
    property Item target
    property bool shown: false

    x: target ? target.x - 2 : 0
    y: target ? target.y - 2 : 0
    width: target ? target.width + 4 : 0
    height: target ? target.height + 4 : 0
    radius: target && target.radius !== undefined ? target.radius + 2 : 4
    color: "transparent"
    border.color: Theme.focusRing
    border.width: 2
    visible: shown
}
