// The messages page: the service's messages as cards (title, two lines of
// content, a red dot while unread), or a picture when there are none.
// Opening a card marks it read at once and shows it in an alert; a message
// with a link offers "Learn More".
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Rectangle {
    id: page
    objectName: "msgPage"
    color: Theme.page

    readonly property alias alert: alert

    MessageSupport {
        id: support
    }

    // Reads what it needs from the card first: marking the message read
    // fetches the list again, which replaces the cards.
    function openMessage(messageId, title, content, url, type) {
        const link = support.hasLink(type)
        alert.url = link ? url : ""
        alert.title = title
        alert.message = content
        alert.okText = link ? S.learnMore : S.ok
        alert.cancelText = link ? S.cancel : ""
        alert.open()
        support.opened(messageId)
    }

    TopBar {
        id: top
        title: S.messageCenter
    }

    ListView {
        id: list
        objectName: "msgList"
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        visible: count > 0
        clip: true
        spacing: Design.u(24)
        topMargin: Design.u(10)
        bottomMargin: Design.u(40)
        boundsBehavior: Flickable.StopAtBounds
        model: UserController.messages
        ScrollBar.vertical: ScrollBar {}
        Accessible.role: Accessible.List
        Accessible.name: S.messageCenter

        delegate: MessageCard {
            required property var model
            x: Spacing.gutter
            width: list.width - 2 * Spacing.gutter
            title: model.title
            content: model.content
            unread: !model.isRead
            onClicked: page.openMessage(model.messageId, model.title, model.content, model.url, model.type)
        }
    }

    Image {
        id: emptyPicture
        objectName: "msgEmpty"
        visible: list.count === 0
        anchors.centerIn: parent
        width: Design.u(360)
        height: width
        source: Theme.image("no_message")
        sourceSize: Qt.size(width * 2, height * 2)
        Accessible.role: Accessible.Graphic
        Accessible.name: S.messageCenter
    }
    StyledText {
        objectName: "msgEmptyLine"
        visible: emptyPicture.visible
        anchors.top: emptyPicture.bottom
        anchors.topMargin: Design.u(20)
        x: Spacing.gutter
        width: parent.width - 2 * Spacing.gutter
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: S.noMessagesYet
        textStyle: MyTextStyle.regular(Theme.black54, TypeScale.body)
    }

    AlertDialog {
        id: alert
        property string url
        onAccepted: if (url !== "") support.learnMore(url)
    }
}
