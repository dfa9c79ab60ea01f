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
    property var view: parent ? parent.StackView.view : null
    property bool showBack: view ? view.depth > 1 : false
    signal back

    implicitHeight: Design.u(110)
    width: parent ? parent.width : 0

    IconButton {
        id: backButton
        objectName: "backButton"
        visible: bar.showBack
        anchors.left: parent.left
        anchors.leftMargin: Design.u(30)
        anchors.verticalCenter: parent.verticalCenter
        glyph: Icons.arrowBack
        iconColor: bar.foreground
        description: S.back
        // The arrow points the way back in right-to-left layouts too.
        transform: Rotation {
            origin.x: backButton.width / 2
            axis { x: 0; y: 1; z: 0 }
            angle: backButton.LayoutMirroring.enabled ? 180 : 0
        }
        onClicked: {
            bar.back()
            if (bar.view && bar.view.depth > 1)
                bar.view.pop()
        }
    }
    StyledText {
        anchors.left: bar.showBack ? backButton.right : parent.left
        anchors.leftMargin: bar.showBack ? Design.u(20) : Design.u(50)
        anchors.right: parent.right
        anchors.rightMargin: Design.u(50)
        anchors.verticalCenter: parent.verticalCenter
        text: bar.title
        textStyle: MyTextStyle.semiBold(bar.foreground, 20)
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
    }
}
