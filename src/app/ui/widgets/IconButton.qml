// A square button showing one Material glyph; `description` is what a
// screen reader says for it.
import QtQuick
import Corvane

BaseButton {
    id: control

    property string glyph
    property alias description: control.accessibleName
    property real iconSize: 22
    property color iconColor: Theme.black87
    // A glyph that points a way (back, forward) turns round in
    // right-to-left layouts. Only the drawing turns: the button keeps its
    // place, so what a screen reader reports is where the arrow is.
    property bool mirroredGlyph: false

    kind: BaseButton.Plain
    radius: Radius.medium
    implicitWidth: 36
    implicitHeight: 36

    contentItem: MaterialIcon {
        id: icon
        glyph: control.glyph
        size: control.iconSize
        color: control.iconColor
        transform: Scale {
            origin.x: icon.width / 2
            xScale: control.mirroredGlyph && control.LayoutMirroring.enabled ? -1 : 1
        }
    }
}
