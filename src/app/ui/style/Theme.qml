// Colours, families and artwork paths of the screens, by name. No screen
// writes a colour literal of its own.
pragma Singleton
import QtQuick

QtObject {
    readonly property color green: "#25CE64"
    readonly property color greenPressed: "#1FB457"
    readonly property color red: "#FF4D56"
    readonly property color redPressed: "#DE424A"
    readonly property color sidebar: "#1E2233"
    readonly property color sidebarHover: Qt.rgba(0, 0, 0, 0.18)
    readonly property color sidebarPressed: Qt.rgba(0, 0, 0, 0.30)
    readonly property color sidebarText: "#9AA0AA"
    readonly property color sidebarDivider: Qt.rgba(1, 1, 1, 0.12)
    readonly property color titleBar: "#F5F7FA"
    readonly property color page: "#FFFFFF"
    readonly property color border: "#D9DDE3"
    readonly property color white: "#FFFFFF"
    readonly property color black: "#000000"
    readonly property color black87: Qt.rgba(0, 0, 0, 0.87)
    readonly property color black54: Qt.rgba(0, 0, 0, 0.54)
    readonly property color black38: Qt.rgba(0, 0, 0, 0.38)
    readonly property color black12: Qt.rgba(0, 0, 0, 0.12)
    readonly property color grey: "#9AA0AA"
    readonly property color greyButton: "#C4C9D1"
    // Text colours the behaviour leaves open, dark enough for WCAG AA on
    // white and on lightGrey: secondary text and grey labels 5.8:1,
    // placeholders 4.9:1.
    readonly property color textSecondary: "#5F6673"
    readonly property color placeholder: Qt.rgba(0, 0, 0, 0.56)
    // The second button of a dialog ("Cancel", "Close"): a light face with
    // dark text (13:1) instead of white on grey (1.7:1).
    readonly property color secondaryButton: "#E4E7EC"
    readonly property color lightGrey: "#F2F4F7"
    readonly property color paleGreen: "#EEF9F2"
    readonly property color hover: Qt.rgba(0, 0, 0, 0.05)
    readonly property color divider: Qt.rgba(0, 0, 0, 0.05)
    // A frosted white over the green sign-in panel.
    readonly property color whiteFrost: Qt.rgba(1, 1, 1, 0.44)
    // The dark veil over an expired QR code.
    readonly property color qrVeil: Qt.rgba(0, 0, 0, 0.6)
    readonly property color pressed: Qt.rgba(0, 0, 0, 0.10)
    // The hover tint on a coloured face (the connect button).
    readonly property color hoverOnColour: Qt.rgba(1, 1, 1, 0.08)
    readonly property color toast: Qt.rgba(0.118, 0.133, 0.2, 0.92)
    readonly property color veil: Qt.rgba(0, 0, 0, 0.54)
    readonly property color focusRing: "#2D8CFF"
    readonly property color shadow: Qt.rgba(0, 0, 0, 0.18)
    // The latency bars: the first bar of a slow or unmeasured node, the
    // other bars while unmeasured, and a bar above the level.
    readonly property color signalSlow: Qt.rgba(1, 0.302, 0.337, 0.5)
    readonly property color signalUnmeasured: Qt.rgba(1, 0.6, 0, 0.5)
    readonly property color signalOff: Qt.rgba(0, 0, 0, 0.38 * 0.2)

    // The system font on macOS; the bundled Inter elsewhere.
    readonly property string fontFamily: Qt.platform.os === "osx" ? Qt.application.font.family : "Inter"
    readonly property string iconFamily: "Material Icons"

    function image(name) {
        return "qrc:/qt/qml/Corvane/assets/images/" + name + ".svg"
    }
}
