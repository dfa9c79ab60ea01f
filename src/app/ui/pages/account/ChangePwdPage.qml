// A new password for the signed-in account. The service changes passwords
// only through its reset by e-mailed code, so after the fields are checked
// a code goes to the account's address and is asked for on this screen.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Rectangle {
    id: page
    objectName: "changePwdPage"
    color: Theme.paleGreen

    readonly property alias form: form

    PasswordResetForm {
        id: form
        onCodeSent: code.forceActiveFocus()
        onSucceeded: page.StackView.view.back()
    }

    function confirm() {
        const step = form.confirmChange(UserController.email, oldPassword.text, newPassword.text,
                                        confirmation.text, code.text)
        if (step === PasswordResetForm.AskForCode)
            code.forceActiveFocus()
    }

    // The boxes' own width, within the gutter every page keeps at its sides.
    readonly property real boxWidth: Math.min(Design.u(736), width - 2 * Design.u(50))

    component Box: FormField {
        width: page.boxWidth
        height: Design.u(96)
        anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
        background: Rectangle {
            radius: Design.u(24)
            color: Theme.lightGrey
            border.color: parent.activeFocus ? Theme.green : Theme.border
            border.width: 1
        }
    }

    TopBar {
        id: top
        title: S.changePassword
    }
    Flickable {
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.height + Design.u(60)
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            width: parent.width
            topPadding: Design.u(30)
            spacing: Design.u(30)

            Box { id: oldPassword; objectName: "oldPasswordField"; placeholderText: S.oldPassword; masked: true; focus: true
                  onAccepted: newPassword.forceActiveFocus() }
            Box { id: newPassword; objectName: "newPasswordField"; placeholderText: S.newPassword; masked: true
                  onAccepted: confirmation.forceActiveFocus() }
            Box { id: confirmation; objectName: "confirmationField"; placeholderText: S.newPassword; masked: true
                  onAccepted: page.confirm() }
            Box {
                id: code
                objectName: "codeField"
                visible: form.codeRequested
                placeholderText: S.enterVerificationCode
                inputMethodHints: Qt.ImhDigitsOnly
                rightPadding: resend.width + Design.u(30)
                onAccepted: page.confirm()
                CycleButton {
                    id: resend
                    objectName: "resendCodeButton"
                    anchors.right: parent.right
                    anchors.rightMargin: Design.u(10)
                    anchors.verticalCenter: parent.verticalCenter
                    height: parent.height - Design.u(10)
                    labelSize: 13
                    enabled: !form.counting && !form.busy
                    text: form.counting ? String(form.secondsLeft) : S.sendCode
                    onClicked: form.sendCode(UserController.email)
                }
            }
            StyledText {
                objectName: "codeSentTo"
                visible: form.codeRequested
                anchors.horizontalCenter: parent.horizontalCenter
                width: page.boxWidth
                text: S.codeSentTo.arg(UserController.email)
                textStyle: MyTextStyle.regular(Theme.black54, TypeScale.small)
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            }
            CycleButton {
                objectName: "confirmButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: page.boxWidth
                height: Design.u(88) + 4
                text: S.confirm
                enabled: !form.busy
                onClicked: page.confirm()
            }
        }
    }
}
