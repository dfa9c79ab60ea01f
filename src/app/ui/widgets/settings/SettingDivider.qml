// A hairline between setting rows.
import QtQuick
import Corvane

Rectangle {
    width: parent ? parent.width : 0
    height: Math.max(1, Design.u(2))
    color: Theme.divider
}
