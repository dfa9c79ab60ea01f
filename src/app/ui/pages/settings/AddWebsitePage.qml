// The websites of a split-tunnelling mode: add one (newest first), remove
// one with its delete icon.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Rectangle {
    id: page
    objectName: "addWebsitePage"
    color: Theme.page

    property var routeArguments: ({})

    AddWebsiteController {
        id: controller
    }
    Timer {
        interval: 10
        running: true
        onTriggered: controller.initData(page.routeArguments)
    }
    TopBar {
        id: top
        title: S.websites
    }
    component Band: Rectangle {
        property string text
        width: parent ? parent.width : 0
        height: Design.u(70)
        color: Theme.lightGrey
        StyledText {
            anchors.left: parent.left
            anchors.leftMargin: Spacing.gutter
            anchors.verticalCenter: parent.verticalCenter
            text: parent.text
            textStyle: MyTextStyle.medium(Theme.black54, TypeScale.small)
            Accessible.role: Accessible.Heading
        }
    }
    ListView {
        id: list
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        model: controller.entries
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        header: Column {
            width: list.width - 10
            spacing: Design.u(20)
            bottomPadding: Design.u(20)
            Band { text: S.addWebsite }
            TextField {
                id: field
                objectName: "websiteField"
                x: Spacing.gutter
                width: parent.width - Design.u(100)
                height: 40
                placeholderText: S.enterWebsite
                placeholderTextColor: Theme.placeholder
                font: MyTextStyle.regular(Theme.black87, TypeScale.body).font
                background: Rectangle { radius: 20; color: Theme.lightGrey; border.color: field.activeFocus ? Theme.green : "transparent" }
                leftPadding: 16
                onAccepted: confirm.clicked()
                Accessible.name: S.enterWebsite
            }
            CycleButton {
                id: confirm
                objectName: "confirmWebsite"
                x: Spacing.gutter
                width: parent.width - Design.u(100)
                text: S.confirm
                onClicked: {
                    controller.addWeb(field.text)
                    field.text = "" // added or refused, the field starts over
                }
            }
            Band { text: S.allWebsites }
        }
        // An empty list says so rather than ending at its heading.
        footer: StyledText {
            objectName: "noWebsites"
            visible: list.count === 0
            width: list.width - 10
            height: visible ? Design.u(160) : 0
            leftPadding: Spacing.gutter
            rightPadding: Spacing.gutter
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: S.noWebsitesYet
            textStyle: MyTextStyle.regular(Theme.black54, TypeScale.body)
        }
        delegate: Item {
            id: row
            required property string display
            required property int index
            width: list.width - 10
            height: Design.u(100)
            StyledText {
                anchors.left: parent.left
                anchors.leftMargin: Spacing.gutter
                anchors.right: remove.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: row.display
                textStyle: MyTextStyle.regular(Theme.black87, TypeScale.body)
                elide: Text.ElideMiddle
            }
            IconButton {
                id: remove
                objectName: "removeWebsite_" + row.index
                anchors.right: parent.right
                anchors.rightMargin: Design.u(30)
                anchors.verticalCenter: parent.verticalCenter
                glyph: Icons.deleteIcon
                description: S.deleteWebsite.arg(row.display)
                iconColor: Theme.black54
                onClicked: controller.remove(row.display)
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.black12 }
        }
    }
}
