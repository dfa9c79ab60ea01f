// The one base of every clickable control. How a control answers hover,
// press, Tab focus, Enter/Return/Space and a screen reader's Press action,
// and how it shows that it is busy, is decided here once, so no two kinds
// of button can drift apart. A kind only chooses its fill, outline, radius
// and content.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

AbstractButton {
    id: control

    // Filled: a coloured face with a white label. Outline: a white face
    // with a border. Plain: no face until hovered (icon buttons, links).
    // Row: a full-width list row; its focus ring sits inside the row so
    // neighbouring rows do not cover it.
    enum Kind { Filled, Outline, Plain, Row }
    enum Size { Small, Medium, Large }

    property int kind: BaseButton.Plain
    property int size: BaseButton.Medium
    // While loading, a spinner replaces the content and presses are ignored:
    // the request the last press started is still running.
    property bool loading: false
    // False for a row that only shows something: no hover, no focus, no press.
    property bool interactive: true

    property color fill: kind === BaseButton.Filled ? Theme.green
                        : kind === BaseButton.Outline ? Theme.white : "transparent"
    property color outline: kind === BaseButton.Outline ? Theme.border : "transparent"
    property real outlineWidth: 1
    property real radius: kind === BaseButton.Row ? 0 : height / 2
    property bool elevated: false
    // A hairline under a list row.
    property bool divider: false
    property color labelColor: kind === BaseButton.Filled ? Theme.white : Theme.black87
    property real labelSize: size === BaseButton.Small ? TypeScale.small
                           : size === BaseButton.Medium ? TypeScale.label : TypeScale.large
    // Laid over the fill while hovered or pressed; dark faces pass lighter tints.
    property color hoverTint: Theme.hover
    property color pressedTint: Theme.pressed
    // What a screen reader says: the label unless the control is an icon.
    property string accessibleName: text
    // A row that is a radio button or a check box to assistive technology
    // sets `checkable` and shows `on`. The button really is checkable (Qt
    // reports the state of the button, not an attached value), but a press
    // only asks the owner for the change: the mark follows `on` again at
    // once, so a refused change never shows.
    property bool on: false
    // What the control is to assistive technology. A checkable one asks
    // for `checkRole` (a radio button for the language and node rows), but
    // Qt 6.4 reports every checkable button as a check box, with its state.
    property int checkRole: Accessible.CheckBox
    property int accessibleRole: checkable ? checkRole : Accessible.Button
    checked: checkable && on
    onToggled: checked = Qt.binding(() => control.on)

    readonly property bool active: enabled && interactive && !loading
    readonly property color stateTint: !active ? "transparent"
                                      : down ? pressedTint : hovered ? hoverTint : "transparent"

    // The press of every path (mouse, keys, screen reader) ends here.
    function activate() {
        if (active)
            clicked()
    }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: size === BaseButton.Small ? 32 : size === BaseButton.Medium ? 40 : Design.u(88)
    leftPadding: kind === BaseButton.Row || kind === BaseButton.Plain ? 0 : height / 2
    rightPadding: leftPadding
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    hoverEnabled: interactive

    contentItem: StyledText {
        text: control.text
        textStyle: MyTextStyle.medium(control.labelColor, control.labelSize)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Item {
        Rectangle {
            visible: control.elevated
            anchors.fill: face
            anchors.topMargin: 1
            anchors.bottomMargin: -2
            radius: face.radius
            color: Theme.shadow
        }
        Rectangle {
            id: face
            // Found by tests as "<button>Face" (the connect button's colour probe).
            objectName: control.objectName + "Face"
            anchors.fill: parent
            radius: control.radius
            color: control.fill
            border.color: control.outline
            border.width: control.outline.a > 0 ? control.outlineWidth : 0
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: control.stateTint
            }
        }
        Rectangle {
            visible: control.divider
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.black12
        }
        FocusRing {
            objectName: "focusRing"
            target: face
            shown: control.visualFocus
            inside: control.kind === BaseButton.Row
        }
    }
    BusyIndicator {
        objectName: "busy"
        z: 3
        anchors.centerIn: parent
        width: Math.min(control.height - 4, 32)
        height: width
        visible: control.loading
        // Nothing spins while the window is hidden.
        running: visible && control.Window.window !== null && control.Window.window.visible
        palette.dark: control.labelColor
    }
    // A press while loading (over everything) or on a row that only shows
    // something (under the content, so a field inside the row still takes
    // its own clicks) is swallowed here.
    MouseArea {
        z: control.loading ? 2 : 0.05
        anchors.fill: parent
        enabled: !control.active
        acceptedButtons: Qt.AllButtons
    }
    Binding {
        target: control.contentItem
        property: "z"
        value: 0.1
    }
    Binding {
        target: control.contentItem
        property: "opacity"
        value: 0
        when: control.loading
    }

    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()
    // Space stays with the button (pressed on key down, clicked on release)
    // unless the control may not be pressed now.
    Keys.onSpacePressed: event => event.accepted = !control.active
    Accessible.role: accessibleRole
    Accessible.name: accessibleName
    Accessible.onPressAction: activate()
}
