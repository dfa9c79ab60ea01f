// A text drawn in one of MyTextStyle's styles.
import QtQuick
import Corvane

Text {
    property var textStyle: MyTextStyle.regular(Theme.black87, TypeScale.body)

    color: textStyle.color
    font: textStyle.font
    // Texts line up with the layout's direction, not their own script: an
    // English description in an Arabic list sits where the Arabic ones do.
    horizontalAlignment: Text.AlignLeft
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    // An empty text (a heading with no title) says nothing to a screen reader.
    Accessible.ignored: text === ""
}
