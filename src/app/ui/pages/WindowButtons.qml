// Minimise and close. Close hides the window and the program goes on in the
// tray (minimises it where no tray host shows the icon). It turns red with a
// white icon under the pointer.
import QtQuick
import Corvane

Row {
    id: buttons
    spacing: 4

    // Colour sets: the minimise button's, and the close button's.
    readonly property var buttonColors: ({ "icon": Theme.black54, "hover": Theme.hover, "pressed": Theme.pressed })
    readonly property var closeButtonColors: ({ "icon": Theme.black54, "hoverIcon": Theme.white,
                                                "hover": Theme.red, "pressed": Qt.darker(Theme.red, 1.15) })

    IconButton {
        objectName: "minimiseButton"
        width: 40
        height: 32
        radius: 6
        glyph: Icons.minimize
        iconSize: 18
        description: S.minimise
        iconColor: buttons.buttonColors.icon
        hoverColor: buttons.buttonColors.hover
        pressedColor: buttons.buttonColors.pressed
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
        iconColor: hovered ? buttons.closeButtonColors.hoverIcon : buttons.closeButtonColors.icon
        hoverColor: buttons.closeButtonColors.hover
        pressedColor: buttons.closeButtonColors.pressed
        onClicked: CorvApp.closeWindow()
    }
}
