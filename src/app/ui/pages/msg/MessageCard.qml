// One message: the title on one line, the content on at most two, and a
// red dot while it is unread. The whole card is the button.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

AbstractButton {
    id: card

    property string title
    property string content
    property bool unread: false

    implicitHeight: body.implicitHeight + 2 * Design.u(30)
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    background: Item {
        // A soft shadow under the card.
        Rectangle {
            anchors.fill: face
            anchors.topMargin: 2
            anchors.bottomMargin: -2
            radius: face.radius
            color: Theme.black12
            opacity: 0.6
        }
        Rectangle {
            id: face
            anchors.fill: parent
            radius: Design.u(24)
            color: card.down ? Theme.lightGrey : Theme.white
            border.color: Theme.border
        }
        FocusRing { target: face; shown: card.visualFocus; x: -2; y: -2 }
    }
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
                textStyle: MyTextStyle.semiBold(Theme.black87, Design.u(30))
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            StyledText {
                objectName: "msgContent"
                width: parent.width
                text: card.content
                textStyle: MyTextStyle.regular(Theme.black54, Design.u(26))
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

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onSpacePressed: clicked()
    Accessible.role: Accessible.Button
    Accessible.name: card.title
    Accessible.description: card.content
    Accessible.onPressAction: clicked()
}
