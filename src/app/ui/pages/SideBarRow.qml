// One entry of the sidebar: the outlined icon and, when expanded, the title,
// both grey; a dot when the entry has news.
import QtQuick
import Corvane

BaseButton {
    id: row

    property url iconSource
    property bool showBadge: false
    property bool collapsed: true
    property string selectedGlyphText

    kind: BaseButton.Plain
    radius: Radius.large
    hoverTint: Theme.sidebarHover
    pressedTint: Theme.sidebarPressed
    accessibleName: showBadge ? text + ", " + S.newMessages : text

    contentItem: Item {
        Image {
            id: icon
            // Anchored, not placed by x, so it moves to the right edge
            // under a right-to-left layout.
            anchors.left: parent.left
            anchors.leftMargin: (85 - 36 - width) / 2
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            source: row.iconSource
            sourceSize: Qt.size(48, 48)
            Accessible.ignored: true

            Rectangle {
                objectName: "badge"
                visible: row.showBadge
                width: 9
                height: 9
                radius: 4.5
                color: Theme.red
                border.color: Theme.sidebar
                border.width: 1.5
                x: parent.width - 5
                y: -3
            }
        }
        SideBarTitle {
            visible: !row.collapsed
            anchors.left: icon.right
            anchors.leftMargin: 14
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: row.text
        }
    }

    accessibleRole: Accessible.ListItem
}
