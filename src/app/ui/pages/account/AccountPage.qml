// The signed-in account: its kind, number, address and expiry, the upgrade,
// the devices and the four account actions.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Rectangle {
    id: page
    objectName: "accountPage"
    color: Theme.page

    readonly property bool premium: UserController.level >= 1
    readonly property alias deleteDialog: deleteDialog
    readonly property alias exitDialog: exitDialog

    component InfoLine: StyledText {
        width: parent ? parent.width : 0
        textStyle: MyTextStyle.regular(Theme.black54, TypeScale.body)
        elide: Text.ElideRight
    }

    Flickable {
        id: flick
        objectName: "accountList"
        anchors.fill: parent
        contentHeight: column.height + Design.u(60)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

        Column {
            id: column
            x: Spacing.gutter
            y: Design.u(40)
            width: flick.width - 2 * Spacing.gutter
            spacing: Design.u(22)

            // Full width, so right-to-left layouts put them on the right too.
            StyledText {
                width: parent.width
                text: S.accountInformation
                textStyle: MyTextStyle.semiBold(Theme.black87, TypeScale.heading)
                Accessible.role: Accessible.Heading
            }
            Row {
                width: parent.width
                spacing: 8
                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 22
                    height: 22
                    source: Theme.image("crown")
                    sourceSize: Qt.size(44, 44)
                    opacity: page.premium ? 1 : 0.45
                    Accessible.ignored: true
                }
                StyledText {
                    objectName: "accountKind"
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.premium ? S.premiumAccount : S.freeAccount
                    textStyle: MyTextStyle.semiBold(page.premium ? Theme.green : Theme.textSecondary, TypeScale.large)
                }
            }
            InfoLine { objectName: "accountId"; text: "ID: " + UserController.userNumber }
            InfoLine { objectName: "accountEmail"; text: S.email + ": " + UserController.email }
            InfoLine { objectName: "accountExpire"; text: S.expireTime + ": " + UserController.expireTime }
            CycleButton {
                objectName: "upgradeVipButton"
                width: parent.width
                height: Design.u(96)
                text: S.upgradeVip
                onClicked: UserController.toRecharge()
            }
            Rectangle { width: parent.width; height: 1; color: Theme.black12 }
            StyledText {
                width: parent.width
                text: S.device
                textStyle: MyTextStyle.semiBold(Theme.black87, TypeScale.subtitle)
                Accessible.role: Accessible.Heading
            }
            InfoLine { objectName: "totalDevice"; text: S.totalDevice + ": " + UserController.sessionCount }
            InfoLine {
                text: S.multipleDeviceOnlineSimultaneously
                textStyle: MyTextStyle.regular(Theme.textSecondary, TypeScale.small)
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }
            OutlineButton {
                objectName: "deviceManageButton"
                width: parent.width
                text: S.deviceManage
                onClicked: page.StackView.view.pushRoute("/deviceManage")
            }
            OutlineButton {
                objectName: "changePasswordButton"
                width: parent.width
                text: S.changePassword
                onClicked: page.StackView.view.pushRoute("/changePwd")
            }
            OutlineButton {
                objectName: "deleteAccountButton"
                width: parent.width
                text: S.deleteAccount
                labelColor: Theme.textSecondary
                onClicked: deleteDialog.open()
            }
            OutlineButton {
                objectName: "exitLoginButton"
                width: parent.width
                text: S.exitLogin
                labelColor: Theme.textSecondary
                onClicked: exitDialog.open()
            }
        }
    }

    AlertDialog {
        id: deleteDialog
        objectName: "deleteAccountDialog"
        title: S.tips
        message: S.areYouSureYouWantToDeleteYourAccount
        cancelText: S.cancel
        okText: S.ok
        onAccepted: UserController.loginDelete()
    }
    AlertDialog {
        id: exitDialog
        objectName: "exitLoginDialog"
        title: S.areYouSureYouWantToExitOut
        cancelText: S.cancel
        okText: S.ok
        onAccepted: UserController.logout()
    }
}
