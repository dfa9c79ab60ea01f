// A page whose screen is still to come: its title, and nothing else.
import QtQuick
import Corvane

Rectangle {
    property string title

    color: Theme.page
    Accessible.role: Accessible.Pane
    Accessible.name: title

    TopBar {
        id: top
        title: parent.title
    }
}
