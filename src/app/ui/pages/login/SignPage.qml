// E-mail sign-in and registration on one screen; the link at the bottom
// flips between them and keeps what was typed.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Item {
    id: page
    objectName: "signPage"

    property var routeArguments: ({})
    // true: sign in; false: sign up. Read from the route 10 ms after creation.
    property bool signIn: true
    readonly property alias emailField: email
    readonly property alias passwordField: password
    readonly property alias confirmationField: confirmation

    Timer {
        interval: 10
        running: true
        onTriggered: page.signIn = !(page.routeArguments && page.routeArguments.type === "reg")
    }
    Connections {
        target: UserController
        function onSignInFieldsCleared() {
            email.clear()
            password.clear()
            confirmation.clear()
        }
    }
    function submit() {
        SignForms.submit(email.text, password.text, confirmation.text, page.signIn)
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
            onAccepted: password.forceActiveFocus()
        }
        FormField {
            id: password
            objectName: "passwordField"
            placeholderText: S.enterPassword
            masked: true
            onAccepted: page.signIn ? page.submit() : confirmation.forceActiveFocus()
        }
        FormField {
            id: confirmation
            objectName: "confirmationField"
            visible: !page.signIn
            placeholderText: S.confirmPassword
            masked: true
            onAccepted: page.submit()
        }
        LinkText {
            objectName: "forgotPasswordLink"
            visible: page.signIn
            anchors.right: parent.right
            text: S.forgotPassword
            onClicked: page.StackView.view.pushRoute("/forgot")
        }
        PillButton {
            objectName: "signButton"
            text: page.signIn ? S.signIn : S.signUp
            fill: Theme.black
            labelColor: Theme.white
            onClicked: page.submit()
        }
        LinkText {
            objectName: "flipModeLink"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, Design.u(594))
            text: page.signIn ? S.dontHaveAnAccountYetRegisterNow : S.backToLogin
            onClicked: page.signIn = !page.signIn
        }
    }
}
