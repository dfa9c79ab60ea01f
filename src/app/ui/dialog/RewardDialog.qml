// "Free VIP": shown when the daily free time was granted.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane

Popup {
    id: dialog
    objectName: "rewardDialog"

    property real grantedMs: 0

    function show(ms) {
        grantedMs = ms
        open()
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 350
    height: 500
    modal: true
    focus: true
    padding: 20
    closePolicy: Popup.CloseOnEscape
    T.Overlay.modal: Rectangle { color: Theme.veil }
    background: Rectangle { radius: 10; color: Theme.page }
    ColumnLayout {
        anchors.fill: parent
        Accessible.role: Accessible.Dialog
        Accessible.name: S.freeVip
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            StyledText {
                Layout.fillWidth: true
                text: S.freeVip
                textStyle: MyTextStyle.semiBold(Theme.black87, TypeScale.title)
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
            }
            IconButton {
                objectName: "rewardCloseIcon"
                glyph: Icons.close
                description: S.close
                iconColor: Theme.black54
                onClicked: dialog.close()
            }
        }
        Image {
            Layout.fillWidth: true
            Layout.preferredHeight: 170
            source: Theme.image("icon_vip_dialog")
            sourceSize.height: 340
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            Accessible.ignored: true
        }
        StyledText {
            Layout.fillWidth: true
            text: S.congratulationsYouHaveReceivedFreeVipTimeToday
            textStyle: MyTextStyle.regular(Theme.black87, TypeScale.label)
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        StyledText {
            objectName: "rewardTime"
            Layout.fillWidth: true
            text: UserController.getFreeTime1(dialog.grantedMs) + " " + UserController.getFreeTime2(dialog.grantedMs)
            textStyle: MyTextStyle.semiBold(Theme.green, TypeScale.display)
            horizontalAlignment: Text.AlignHCenter
        }
        StyledText {
            Layout.fillWidth: true
            text: S.activatePremiumVipToEnjoyABetterServiceExperience
            textStyle: MyTextStyle.regular(Theme.black54, TypeScale.small)
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            CycleButton {
                objectName: "rewardClose"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: S.close
                fill: Theme.secondaryButton
                labelColor: Theme.black87
                onClicked: dialog.close()
            }
            CycleButton {
                objectName: "rewardGoPremium"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: S.goPremium
                onClicked: {
                    dialog.close()
                    UserController.toRecharge()
                }
            }
        }
    }
}
