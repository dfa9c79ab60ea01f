// An underlined text that acts like a button (white on the green panels).
import QtQuick
import Corvane

BaseButton {
    id: control

    kind: BaseButton.Plain
    labelColor: Theme.white
    labelSize: TypeScale.body
    // A link has no face: a press dims the text instead.
    hoverTint: "transparent"
    pressedTint: "transparent"
    radius: Radius.medium
    implicitWidth: label.implicitWidth + 8
    implicitHeight: Math.max(label.implicitHeight + 8, 28)

    contentItem: Text {
        id: label
        text: control.text
        color: control.labelColor
        font.family: Theme.fontFamily
        font.pixelSize: Math.max(1, Math.round(control.labelSize))
        font.underline: true
        opacity: control.down ? 0.7 : 1
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
    accessibleRole: Accessible.Link
}
