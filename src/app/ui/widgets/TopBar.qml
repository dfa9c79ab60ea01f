// The bar at the top of a sub-screen: a back arrow (when the navigator has
// somewhere to go back to) and the title.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Item {
    id: bar

    property string title
    property color foreground: Theme.black87
    // The navigator of the page this bar sits on.
    property StackView view: parent ? parent.StackView.view : null
    property bool showBack: view ? view.depth > 1 : false
    signal back

    implicitHeight: Design.u(110)
    width: parent ? parent.width : 0

    IconButton {
        id: backButton
        objectName: "backButton"
        visible: bar.showBack
        anchors.left: parent.left
        anchors.leftMargin: Spacing.medium
        anchors.verticalCenter: parent.verticalCenter
        glyph: Icons.arrowBack
        mirroredGlyph: true
        iconColor: bar.foreground
        description: S.back
        onClicked: {
            bar.back()
            if (bar.view && bar.view.depth > 1)
                bar.view.pop()
        }
    }
    StyledText {
        objectName: "topBarTitle"
        anchors.left: bar.showBack ? backButton.right : parent.left
        anchors.leftMargin: bar.showBack ? Spacing.small : Spacing.gutter
        anchors.right: parent.right
        anchors.rightMargin: Spacing.gutter
        anchors.verticalCenter: parent.verticalCenter
        text: bar.title
        textStyle: MyTextStyle.semiBold(bar.foreground, TypeScale.heading)
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
    }
}
