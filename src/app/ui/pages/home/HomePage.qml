// The home screen: the account line with the renewal pill, the connect
// button, the current server with the speeds, and the nodes by country.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Corvane

Rectangle {
    id: home
    objectName: "homePage"
    color: Theme.page

    Image {
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        width: Design.u(980)
        // Down under the panel's rounded top corners, so they show.
        height: Design.u(380) + panel.radius
        source: Theme.image("bg_top")
        sourceSize.width: 980
        fillMode: Image.PreserveAspectCrop
        Accessible.ignored: true
    }

    Item {
        id: top
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
        // The account and server lines start at the gutter, like every
        // page's content and the flags of the list below.
        width: Math.min(parent.width - 2 * Spacing.gutter, Design.u(800))
        height: Design.u(380)

        // Flexible gaps of 56 and 32 parts around the connect button.
        readonly property real spare: Math.max(0, height - account.height - connect.height - server.height - Design.u(30) - Design.u(28))
        readonly property real gapTop: spare * 56 / 88
        readonly property real gapBottom: spare * 32 / 88

        // The account line.
        RowLayout {
            id: account
            y: Design.u(30)
            width: parent.width
            spacing: 10

            Column {
                Layout.fillWidth: true
                spacing: Design.u(5)

                StyledText {
                    objectName: "accountEmail"
                    visible: UserController.isLogin
                    width: parent.width
                    text: S.email + ": " + UserController.email
                    textStyle: MyTextStyle.medium(Theme.black87, TypeScale.body)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                BaseButton {
                    id: signIn
                    objectName: "signInLink"
                    visible: !UserController.isLogin
                    width: Math.min(implicitWidth, parent.width)
                    implicitWidth: signInText.implicitWidth
                    implicitHeight: signInText.implicitHeight
                    kind: BaseButton.Plain
                    radius: Radius.small
                    hoverTint: "transparent"
                    pressedTint: "transparent"
                    accessibleName: S.signInSignUp
                    contentItem: StyledText {
                        id: signInText
                        text: S.signInSignUp
                        textStyle: MyTextStyle.semiBold(Theme.green, TypeScale.body)
                        font.underline: signIn.hovered || signIn.visualFocus
                        elide: Text.ElideRight
                    }
                    onClicked: CommonController.toPage(UserController.isLogin ? "account" : "login")
                    accessibleRole: Accessible.Link
                }
                Row {
                    spacing: 4
                    StyledText {
                        text: S.expireTime + ": "
                        textStyle: MyTextStyle.regular(Theme.black54, TypeScale.small)
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Image {
                        width: Design.u(25)
                        height: Design.u(25)
                        source: Theme.image("crown")
                        sourceSize: Qt.size(48, 48)
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.ignored: true
                    }
                    StyledText {
                        objectName: "expiryText"
                        text: UserController.expireTime
                        textStyle: MyTextStyle.regular(Theme.black54, TypeScale.small)
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
            BaseButton {
                id: renewal
                objectName: "renewalButton"
                Layout.preferredHeight: Design.u(80)
                Layout.alignment: Qt.AlignVCenter
                kind: BaseButton.Filled
                size: BaseButton.Small
                leftPadding: 14
                rightPadding: 14
                text: S.renewal
                onClicked: UserController.toRecharge()
            }
        }

        VpnStatusButton {
            id: connect
            anchors.horizontalCenter: parent.horizontalCenter
            y: account.y + account.height + top.gapTop
            status: NodeController.vpnStatus
            onClicked: NodeController.startOrStop()
        }

        // The current server and the speeds.
        Item {
            id: server
            y: connect.y + connect.height + top.gapBottom
            width: parent.width
            height: Math.max(serverColumn.height, speeds.height)

            Column {
                id: serverColumn
                anchors.left: parent.left
                anchors.right: speeds.left
                anchors.rightMargin: 10
                spacing: Design.u(15)
                StyledText {
                    text: S.currentServer
                    textStyle: MyTextStyle.regular(Theme.black54, TypeScale.small)
                    width: parent.width
                    elide: Text.ElideRight
                }
                StyledText {
                    objectName: "currentServer"
                    text: HomeRules.serverName(NodeController.selectNode.area, S.currentLanguage)
                    textStyle: MyTextStyle.semiBold(Theme.black87, TypeScale.body)
                    width: parent.width
                    elide: Text.ElideRight
                }
            }
            TrafficDisplay {
                id: speeds
                anchors.right: parent.right
                traffic: NodeController.traffic
            }
        }
    }

    // The nodes, by country.
    Rectangle {
        id: panel
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        radius: Radius.panel
        color: Theme.page
        // Square bottom corners: only the top ones are rounded.
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: Theme.page
        }
        Rectangle {
            y: 0
            x: parent.radius
            width: parent.width - 2 * parent.radius
            height: 1
            color: Theme.black12
        }

        ListView {
            id: list
            objectName: "nodeList"
            anchors.fill: parent
            anchors.topMargin: Design.u(10)
            clip: true
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            model: HomeRowsModel {
                id: rows
            }

            section.property: "section"
            section.criteria: ViewSection.FullString
            section.labelPositioning: ViewSection.InlineLabels | ViewSection.CurrentLabelAtStart
            section.delegate: NodeSectionHeader {
                required property string section
                objectName: "sectionHeader_" + section
                width: ListView.view ? ListView.view.width - 8 : 0
                sectionKey: section
                info: rows.headers[section] ?? ({})
                onClicked: rows.tapHeader(section)
                onExpandClicked: rows.toggleExpand(section)
            }
            delegate: NodeListItem {
                required property int index
                required property var model
                readonly property bool anchor: model.anchor
                objectName: anchor ? "" : "nodeRow_" + index
                width: ListView.view ? ListView.view.width - 8 : 0
                // A section's anchor row only carries its header.
                height: anchor ? 0 : 60
                visible: !anchor
                flag: model.flag
                name: model.name
                desc: model.desc
                locked: model.locked
                showSignal: model.showSignal
                signalLevel: model.signalLevel
                selected: model.selected
                onClicked: rows.tapRow(index)
            }
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AlwaysOn
            }
            Accessible.role: Accessible.List
            Accessible.name: S.servers
        }
    }
}
