// The green panel of the sign-in screens: rounded, filling the page, with an
// optional transparent top bar and a scrollable column centred in it.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Item {
    id: panel

    property bool topBar: false
    default property alias content: column.data
    readonly property alias column: column

    Rectangle {
        id: card
        anchors.fill: parent
        anchors.margins: Design.u(30)
        radius: Design.u(30)
        color: Theme.green
        clip: true

        TopBar {
            id: bar
            visible: panel.topBar
            foreground: Theme.white
            // The page's navigator: the bar sits inside the panel, not on the page.
            view: panel.parent ? panel.parent.StackView.view : null
        }
        Flickable {
            id: flick
            anchors.top: panel.topBar ? bar.bottom : parent.top
            anchors.bottom: parent.bottom
            width: parent.width
            contentWidth: width
            contentHeight: Math.max(height, column.implicitHeight + 2 * Design.u(40))
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar { policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

            Column {
                id: column
                anchors.centerIn: parent
                spacing: Design.u(30)
            }
        }
    }
}
