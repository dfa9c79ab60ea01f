// The dark sidebar: the logo, five entries with a highlight that glides to
// the selected one, and the toggle between collapsed (85) and expanded (260).
// Everything is placed by anchors so a right-to-left layout mirrors it.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Rectangle {
    id: bar
    objectName: "sideBar"

    // The entries (a SideBarModel) and the selected position (may be fractional).
    property SideBarModel items
    property real selectedIndex: 0
    property real windowWidth: 500
    // Starts collapsed; an entry tap, MenuClose or the toggle collapse it again.
    property bool minimised: true
    readonly property bool collapsed: windowWidth < collapsedWidth || minimised
    readonly property real collapsedWidth: 85
    readonly property real expandedWidth: 260
    readonly property real rowHeight: 48
    readonly property real rowStep: 56 // one row and one gap

    signal tapped(int position)

    function moveToNewIndex(index) {
        minimised = true
        tapped(index)
    }

    width: collapsed ? collapsedWidth : expandedWidth
    radius: 20
    color: Theme.sidebar
    clip: true
    Behavior on width { NumberAnimation { duration: 200; easing.type: Easing.Linear } }
    Accessible.role: Accessible.List
    Accessible.name: S.sidebar

    Connections {
        target: AppEvents
        function onMenuClose() { bar.minimised = true }
    }

    Image {
        id: logo
        anchors.left: parent.left
        anchors.leftMargin: (bar.collapsedWidth - width) / 2
        y: 18
        width: 48
        height: 48
        source: Theme.image("app_logo_big")
        sourceSize: Qt.size(96, 96)
        Accessible.role: Accessible.Graphic
        Accessible.name: "Corvane"
    }

    // The entries and the highlight over the selected one.
    Item {
        id: middle
        anchors.top: logo.bottom
        anchors.topMargin: 28
        anchors.bottom: toggle.top
        anchors.bottomMargin: 12
        x: 18
        width: bar.width - 36
        clip: true

        Item {
            id: column
            width: parent.width
            height: 768

            Repeater {
                id: rows
                model: bar.items
                delegate: SideBarRow {
                    required property int index
                    required property string title
                    required property string unselectedIcon
                    required property bool badge
                    required property string selectedGlyph
                    objectName: "sideBarItem" + index
                    y: index * bar.rowStep
                    width: column.width
                    height: bar.rowHeight
                    text: title
                    iconSource: unselectedIcon
                    showBadge: badge
                    selectedGlyphText: selectedGlyph
                    collapsed: bar.collapsed
                    onClicked: bar.moveToNewIndex(index)
                }
            }
            // The gap before the last entry is a thin line.
            Rectangle {
                visible: rows.count > 1
                x: 6
                width: column.width - 12
                y: (rows.count - 1) * bar.rowStep - 4.5
                height: 1
                color: Theme.sidebarDivider
            }

            Rectangle {
                id: highlight
                objectName: "sideBarHighlight"
                readonly property int shown: Math.max(0, Math.floor(bar.selectedIndex))
                // The entry under the highlight (its title follows the
                // language); re-read when the rows are built.
                readonly property Item entry: rows.count > 0 ? rows.itemAt(Math.min(shown, rows.count - 1)) : null
                width: column.width
                height: bar.rowHeight
                radius: 12
                color: Theme.green
                // Alignment −1 + 0.15555 × index inside the 768-high column:
                // one step of 56 pixels per entry.
                y: (0.15555 * bar.selectedIndex) / 2 * (column.height - height)
                Behavior on y { NumberAnimation { duration: 200 } }

                MaterialIcon {
                    id: selectedIcon
                    anchors.left: parent.left
                    anchors.leftMargin: (bar.collapsedWidth - 36 - width) / 2
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: highlight.entry ? highlight.entry.selectedGlyphText : ""
                    color: Theme.white
                    size: 24
                }
                SideBarTitle {
                    objectName: "sideBarHighlightTitle"
                    visible: !bar.collapsed
                    anchors.left: selectedIcon.right
                    anchors.leftMargin: 14
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: highlight.entry ? highlight.entry.text : ""
                    tint: Theme.white
                }
            }
        }
    }

    IconButton {
        id: toggle
        objectName: "sideBarToggle"
        visible: bar.windowWidth >= bar.collapsedWidth
        anchors.left: parent.left
        anchors.leftMargin: (bar.collapsedWidth - width) / 2
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 18
        width: 48
        height: 48
        // The arrow points the way the sidebar opens.
        glyph: bar.minimised ? (bar.LayoutMirroring.enabled ? Icons.arrowLeft : Icons.arrowForward) : Icons.dashboard
        description: bar.minimised ? S.expandTheSidebar : S.collapseTheSidebar
        iconColor: Theme.white
        hoverTint: Theme.sidebarHover
        pressedTint: Theme.sidebarPressed
        radius: 12
        onClicked: bar.minimised = !bar.minimised
    }
}
