// An entry's title in the expanded sidebar. A title too long for one line in
// some languages ("Freunde einladen & verdienen") breaks onto a second line
// inside the row.
import QtQuick
import Corvane

StyledText {
    property color tint: Theme.sidebarText

    textStyle: MyTextStyle.regular(tint, TypeScale.large)
    wrapMode: Text.WordWrap
    maximumLineCount: 2
    lineHeight: 0.95
    elide: Text.ElideRight
}
