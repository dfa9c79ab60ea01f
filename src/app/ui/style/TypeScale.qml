// The text sizes of the screens, by name. They are design units like every
// other scaled size, so all text grows and shrinks with the window the same
// way (the system text scale factor is ignored); at the 500-wide window
// they round to the pixel sizes the screens were drawn with.
pragma Singleton
import QtQuick

QtObject {
    readonly property real caption: Design.u(24)    // 12 px: footnotes, badges
    readonly property real small: Design.u(26)      // 13 px: secondary lines
    readonly property real body: Design.u(28)       // 14 px: running text
    readonly property real label: Design.u(30)      // 15 px: row titles, buttons
    readonly property real large: Design.u(32)      // 16 px: prominent labels
    readonly property real subtitle: Design.u(34)   // 17 px: dialog titles
    readonly property real title: Design.u(36)      // 18 px: card titles
    readonly property real heading: Design.u(40)    // 20 px: page titles
    readonly property real display: Design.u(48)    // 24 px: a figure on its own
}
