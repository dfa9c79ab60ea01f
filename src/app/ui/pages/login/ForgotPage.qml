// A forgotten password: a code e-mailed to the address, then the new
// password with that code.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Item {
    id: page
    objectName: "forgotPage"

    readonly property alias form: form
    // The send button's label: "" for the first moment, then "Send Code",
    // the seconds left while the countdown runs.
    property bool ready: false
    readonly property string sendText: !ready ? "" : form.counting ? String(form.secondsLeft) : S.sendCode

    PasswordResetForm {
        id: form
        onSucceeded: page.StackView.view.back()
    }
    Timer {
        interval: 1
        running: true
        onTriggered: page.ready = true
    }

    LoginPanel {
        anchors.fill: parent
        topBar: true

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Design.u(120)
            height: width
            source: Theme.image("app_logo_big")
            sourceSize: Qt.size(width * 2, height * 2)
            Accessible.ignored: true
        }
        FormField {
            id: email
            objectName: "emailField"
            placeholderText: S.email
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            focus: true
            onAccepted: code.forceActiveFocus()
        }
        FormField {
            id: code
            objectName: "codeField"
            placeholderText: S.enterVerificationCode
            inputMethodHints: Qt.ImhDigitsOnly
            rightPadding: sendButton.width + Design.u(30)
            onAccepted: password.forceActiveFocus()

            PillButton {
                id: sendButton
                objectName: "sendCodeButton"
                anchors.right: parent.right
                anchors.rightMargin: Design.u(8)
                anchors.verticalCenter: parent.verticalCenter
                height: parent.height - Design.u(16)
                width: Math.max(Design.u(170), sendLabel.implicitWidth + Design.u(60))
                fill: Theme.green
                labelColor: Theme.white
                labelSize: Design.u(24)
                text: page.sendText
                onClicked: form.sendCode(email.text)
                StyledText {
                    id: sendLabel
                    visible: false
                    text: S.sendCode
                    textStyle: MyTextStyle.medium(Theme.white, TypeScale.caption)
                }
            }
        }
        FormField {
            id: password
            objectName: "passwordField"
            placeholderText: S.enterPassword
            masked: true
            onAccepted: submitButton.clicked()
        }
        PillButton {
            id: submitButton
            objectName: "submitButton"
            text: S.submit
            fill: Theme.black
            labelColor: Theme.white
            onClicked: form.submit(email.text, password.text, code.text)
        }
    }
}
