// A band with a section's title; not tappable.
import QtQuick
import Corvane

Item {
    property string title

    width: parent ? parent.width : 0
    height: Design.u(100)
    StyledText {
        anchors.left: parent.left
        anchors.leftMargin: Spacing.gutter
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Design.u(14)
        text: parent.title
        textStyle: MyTextStyle.semiBold(Theme.textSecondary, TypeScale.small)
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
    }
}
