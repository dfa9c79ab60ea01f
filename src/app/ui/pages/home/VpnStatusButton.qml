// The connect button. Its state and label come from HomeRules; a change of
// state fades the colour (500 ms, ease-in) and the width (500 ms), then the
// label (250 ms). Pressable in every state.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

BaseButton {
    id: button
    objectName: "vpnStatusButton"

    property int status: 0
    readonly property int state_: HomeRules.buttonState(status)
    readonly property color stateColor: state_ === HomeRules.Success ? Theme.red : Theme.green
    // Widths in design units: the idle and connected button, and the
    // narrower one while connecting. Beside the spinner a long label in some
    // languages ("Verbindung wird hergestellt") widens the narrow button, up
    // to the full width, before it takes a second line.
    readonly property real stateWidth: state_ === HomeRules.Loading
        ? Math.min(Design.u(400), Math.max(Design.u(300), labelText.implicitWidth + sideRoom))
        : Design.u(400)
    // What the button keeps beside its label: margins, and the spinner with
    // its gap while connecting.
    readonly property real sideRoom: state_ === HomeRules.Loading ? 16 + 45 : 28
    readonly property string label: HomeRules.buttonLabel(state_, S.currentLanguage)

    implicitWidth: stateWidth
    implicitHeight: 53
    width: stateWidth
    height: 53
    kind: BaseButton.Filled
    radius: Math.min(Design.u(60), height / 2)
    fill: stateColor
    hoverTint: Theme.hoverOnColour
    accessibleName: label
    Behavior on fill { ColorAnimation { duration: 500; easing.type: Easing.InQuad } }

    Behavior on width { NumberAnimation { duration: 500 } }
    onState_Changed: labelFade.restart()

    contentItem: Item {
        Row {
            id: content
            anchors.centerIn: parent
            spacing: 10
            BusyIndicator {
                objectName: "vpnStatusSpinner"
                visible: button.state_ === HomeRules.Loading
                width: 35
                height: 35
                anchors.verticalCenter: parent.verticalCenter
                running: visible && button.Window.window && button.Window.window.visible
                palette.dark: Theme.white
            }
            StyledText {
                id: labelText
                objectName: "vpnStatusLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                textStyle: MyTextStyle.medium(Theme.white, TypeScale.large)
                // A label still too long takes a second line.
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                lineHeight: 0.9
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                width: Math.min(implicitWidth, button.width - button.sideRoom)
            }
        }
    }
    // The label waits for the colour, then fades in.
    SequentialAnimation {
        id: labelFade
        PropertyAction { target: labelText; property: "opacity"; value: 0 }
        PauseAnimation { duration: 500 }
        NumberAnimation { target: labelText; property: "opacity"; to: 1; duration: 250 }
    }
}
