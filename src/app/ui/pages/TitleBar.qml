// Our own title bar: dragging it moves the window; the window buttons sit
// at the right.
import QtQuick
import Corvane

Rectangle {
    id: titleBar
    objectName: "titleBar"
    color: Theme.titleBar

    DragHandler {
        target: null
        onActiveChanged: if (active) titleBar.Window.window.startSystemMove()
    }
    WindowButtons {
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
    }
}
