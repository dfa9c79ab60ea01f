// Shown when the chosen node needs a premium account: the upgrade card and,
// below it, a close mark. A tap outside closes it too.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Corvane

Popup {
    id: dialog
    objectName: "premiumDialog"

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Design.u(720)
    height: card.height + Spacing.gutter + Design.u(60)
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: null
    T.Overlay.modal: Rectangle { color: Theme.veil }

    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 300 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 200 } }

    Rectangle {
        id: card
        width: parent.width
        height: Math.max(Design.u(442), Math.min(Design.u(800), column.implicitHeight + Design.u(80)))
        radius: Design.u(32)
        color: Theme.page
        Accessible.role: Accessible.Dialog
        Accessible.name: S.upgradeToThePremium

        Column {
            id: column
            anchors.centerIn: parent
            width: parent.width - Design.u(80)
            spacing: Design.u(20)
            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Design.u(330)
                height: Design.u(330)
                source: Theme.image("upgrade")
                sourceSize: Qt.size(330, 330)
                fillMode: Image.PreserveAspectFit
                Accessible.ignored: true
            }
            StyledText {
                width: parent.width
                text: S.toConnectToThisNetworkYouNeedToUpgradeTo
                textStyle: MyTextStyle.regular(Theme.black87, TypeScale.body)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            CycleButton {
                objectName: "upgradeButton"
                width: parent.width
                height: Design.u(105)
                text: S.upgradeToThePremium
                onClicked: {
                    UserController.toRecharge()
                    dialog.close()
                }
            }
        }
    }
    BaseButton {
        objectName: "premiumClose"
        anchors.horizontalCenter: parent.horizontalCenter
        y: card.height + Spacing.gutter
        width: Design.u(60)
        height: Design.u(60)
        kind: BaseButton.Plain
        accessibleName: S.close
        contentItem: Image {
            source: Theme.image("close")
            sourceSize: Qt.size(120, 120)
        }
        onClicked: dialog.close()
    }
}
