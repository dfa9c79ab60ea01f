// The selection mark of a node row.
import QtQuick
import Corvane

Rectangle {
    property bool selected: false

    width: 18
    height: 18
    radius: 9
    color: "transparent"
    border.width: 1
    border.color: selected ? Theme.green : Theme.grey
    Accessible.role: Accessible.RadioButton
    Accessible.checked: selected

    Rectangle {
        anchors.centerIn: parent
        width: 8
        height: 8
        radius: 4
        color: parent.selected ? Theme.green : Theme.grey
    }
}
