// An entry's title in the expanded sidebar. A title too long for one line in
// some languages ("Freunde einladen & verdienen") breaks onto a second line
// inside the row, and shrinks a little only if two lines are still too few.
import QtQuick
import Corvane

StyledText {
    property color tint: Theme.sidebarText

    height: 46
    verticalAlignment: Text.AlignVCenter
    textStyle: MyTextStyle.regular(tint, 16)
    wrapMode: Text.WordWrap
    maximumLineCount: 2
    lineHeight: 0.95
    fontSizeMode: Text.Fit
    minimumPixelSize: 12
    elide: Text.ElideRight
}
