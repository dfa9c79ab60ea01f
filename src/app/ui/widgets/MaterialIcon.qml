// One glyph of the Material Icons font.
import QtQuick
import Corvane

Text {
    property string glyph
    property real size: 24

    text: glyph
    font.family: Theme.iconFamily
    font.pixelSize: Math.round(size)
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
