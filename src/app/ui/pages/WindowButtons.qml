// Minimise and close. Close hides the window and the program goes on in the
// tray (minimises it where no tray host shows the icon). It turns red with a
// white icon under the pointer.
import QtQuick
import Corvane

Row {
    id: buttons
    spacing: 4

    IconButton {
        objectName: "minimiseButton"
        width: 40
        height: 32
        radius: 6
        glyph: Icons.minimize
        iconSize: 18
        description: S.minimise
        iconColor: Theme.black54
        onClicked: Window.window.showMinimized()
    }
    IconButton {
        id: close
        objectName: "closeButton"
        width: 40
        height: 32
        radius: 6
        glyph: Icons.close
        iconSize: 18
        description: S.close
        // Red with a white icon under the pointer.
        iconColor: hovered ? Theme.white : Theme.black54
        hoverTint: Theme.red
        pressedTint: Theme.redPressed
        onClicked: CorvApp.closeWindow()
    }
}
