// Corner radii of the screens, by name.
pragma Singleton
import QtQuick

QtObject {
    readonly property real small: 5      // compact dialog buttons
    readonly property real medium: 8     // icon buttons, inputs
    readonly property real large: 12     // sidebar entries
    readonly property real card: Design.u(24)
    readonly property real panel: Design.u(32)   // dialogs and the home panel
}
