// Distances of the screens, by name, in design units.
pragma Singleton
import QtQuick

QtObject {
    // The page's outer margin: where every page's content starts.
    readonly property real gutter: Design.u(50)
    readonly property real large: Design.u(40)
    readonly property real medium: Design.u(30)
    readonly property real small: Design.u(20)
    readonly property real tiny: Design.u(10)
}
