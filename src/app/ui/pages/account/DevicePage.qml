// The devices signed in to the account: this computer marked "Local
// Device", every other one with Kick Out behind a confirmation.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Rectangle {
    id: page
    objectName: "devicePage"
    color: Theme.paleGreen

    readonly property alias kickOutDialog: kickOutDialog
    readonly property bool empty: UserController.sessionCount === 0

    TopBar {
        id: top
        title: S.deviceManage
    }

    Column {
        objectName: "noDevice"
        visible: page.empty
        anchors.centerIn: parent
        width: parent.width - 2 * Design.u(60)
        spacing: Design.u(30)
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Design.u(150)
            height: width
            source: Theme.image("devices_other")
            sourceSize: Qt.size(width * 2, height * 2)
            Accessible.ignored: true
        }
        StyledText {
            width: parent.width
            text: S.noDevicePleaseRefreshAndTryAgain
            textStyle: MyTextStyle.regular(Theme.black54, TypeScale.body)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        CycleButton {
            objectName: "refreshDevices"
            width: parent.width
            height: Math.max(40, Spacing.gutter + 16)
            text: S.refresh
            onClicked: UserController.getUserSession()
        }
    }

    ListView {
        id: list
        objectName: "deviceList"
        visible: !page.empty
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        spacing: Design.u(30)
        topMargin: Design.u(20)
        bottomMargin: Design.u(40)
        model: UserController.sessions
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: Item {
            id: row
            required property int index
            required property string deviceName
            required property string osType
            required property string osPicture
            required property string loginTime
            required property bool isThisDevice

            objectName: "deviceCard"
            x: Spacing.gutter
            width: list.width - 2 * Spacing.gutter
            height: Design.u(200)
            Accessible.role: Accessible.ListItem
            Accessible.name: deviceName + ", " + osType + ", " + loginTime

            // The soft shadow below the card.
            Rectangle {
                anchors.fill: card
                anchors.topMargin: 2
                anchors.bottomMargin: -2
                radius: card.radius
                color: Theme.shadow
                opacity: 0.35
            }
            Rectangle {
                id: card
                anchors.fill: parent
                radius: Design.u(24)
                color: Theme.white
                border.color: Theme.border
                border.width: 1

                Item {
                    id: picture
                    anchors.left: parent.left
                    anchors.leftMargin: Design.u(30)
                    anchors.verticalCenter: parent.verticalCenter
                    width: Design.u(120)
                    height: width
                    Image {
                        anchors.fill: parent
                        visible: row.osPicture !== ""
                        source: row.osPicture !== "" ? Theme.image(row.osPicture) : ""
                        sourceSize: Qt.size(width * 2, height * 2)
                        fillMode: Image.PreserveAspectFit
                        Accessible.ignored: true
                    }
                }
                Column {
                    anchors.left: picture.right
                    anchors.leftMargin: Design.u(30)
                    anchors.right: kick.visible ? kick.left : parent.right
                    anchors.rightMargin: Design.u(30)
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    StyledText {
                        objectName: "deviceName"
                        width: parent.width
                        text: row.deviceName
                        textStyle: MyTextStyle.semiBold(Theme.black87, TypeScale.label)
                        elide: Text.ElideRight
                    }
                    StyledText {
                        width: parent.width
                        text: row.osType
                        textStyle: MyTextStyle.regular(Theme.black54, TypeScale.small)
                        elide: Text.ElideRight
                    }
                    StyledText {
                        width: parent.width
                        text: row.loginTime
                        textStyle: MyTextStyle.regular(Theme.textSecondary, TypeScale.small)
                        elide: Text.ElideRight
                    }
                }
                BaseButton {
                    id: kick
                    objectName: "kickOutButton"
                    visible: !row.isThisDevice
                    anchors.right: parent.right
                    anchors.rightMargin: Design.u(30)
                    anchors.verticalCenter: parent.verticalCenter
                    kind: BaseButton.Outline
                    size: BaseButton.Small
                    fill: "transparent"
                    outline: Theme.red
                    labelColor: Theme.red
                    leftPadding: 14
                    rightPadding: 14
                    text: S.kickOut
                    accessibleName: S.kickOut + " " + row.deviceName
                    onClicked: {
                        kickOutDialog.row = row.index
                        kickOutDialog.open()
                    }
                }
            }
            // This computer's own card.
            Rectangle {
                objectName: "localDeviceLabel"
                visible: row.isThisDevice
                anchors.right: card.right
                anchors.rightMargin: Design.u(24)
                anchors.verticalCenter: card.top
                width: localLabel.implicitWidth + 20
                height: localLabel.implicitHeight + 6
                radius: height / 2
                color: Theme.green
                StyledText {
                    id: localLabel
                    anchors.centerIn: parent
                    text: S.localDevice
                    textStyle: MyTextStyle.medium(Theme.white, TypeScale.caption)
                }
            }
        }
    }

    AlertDialog {
        id: kickOutDialog
        objectName: "kickOutDialog"
        property int row: -1
        title: S.tips
        message: S.areYouSureYouWantToKickOutThisDevice
        cancelText: S.cancel
        okText: S.ok
        onAccepted: UserController.kickOut(row)
    }
}
