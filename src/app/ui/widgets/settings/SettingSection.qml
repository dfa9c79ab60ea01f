// A band with a section's title; not tappable.
import QtQuick
import Corvane

Item {
    property string title

    width: parent ? parent.width : 0
    height: Design.u(100)
    StyledText {
        anchors.left: parent.left
        anchors.leftMargin: Design.u(50)
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Design.u(14)
        text: parent.title
        textStyle: MyTextStyle.semiBold(Theme.black38, 13)
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
    }
}
