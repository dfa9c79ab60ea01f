// A small button showing our copy icon; `description` is what a screen
// reader says for it.
import QtQuick
import Corvane

BaseButton {
    id: control

    property alias description: control.accessibleName

    kind: BaseButton.Plain
    radius: Radius.medium
    implicitWidth: 36
    implicitHeight: 36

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
}
