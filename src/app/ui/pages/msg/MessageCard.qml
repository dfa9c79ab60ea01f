// One message: the title on one line, the content on at most two, and a
// red dot while it is unread. The whole card is the button.
import QtQuick
import Corvane

BaseButton {
    id: card

    property string title
    property string content
    property bool unread: false

    implicitHeight: body.implicitHeight + 2 * Design.u(30)
    kind: BaseButton.Outline
    radius: Radius.card
    elevated: true
    // The card's content keeps its own margins.
    leftPadding: 0
    rightPadding: 0
    accessibleName: title

    contentItem: Item {
        Column {
            id: body
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: Design.u(36)
            anchors.rightMargin: Design.u(60)
            anchors.verticalCenter: parent.verticalCenter
            spacing: Design.u(10)
            StyledText {
                objectName: "msgTitle"
                width: parent.width
                text: card.title
                textStyle: MyTextStyle.semiBold(Theme.black87, TypeScale.label)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            StyledText {
                objectName: "msgContent"
                width: parent.width
                text: card.content
                textStyle: MyTextStyle.regular(Theme.black54, TypeScale.small)
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Rectangle {
            objectName: "unreadDot"
            visible: card.unread
            anchors.right: parent.right
            anchors.rightMargin: Design.u(28)
            anchors.top: parent.top
            anchors.topMargin: Design.u(28)
            width: Design.u(18)
            height: width
            radius: width / 2
            color: Theme.red
        }
    }

    Accessible.description: card.content
}
