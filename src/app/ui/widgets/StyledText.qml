// A text drawn in one of MyTextStyle's styles.
import QtQuick
import Corvane

Text {
    property var textStyle: MyTextStyle.regular(Theme.black87, 14)

    color: textStyle.color
    font: textStyle.font
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
