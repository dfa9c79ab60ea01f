// The way in: sign in, sign up, Apple, Google, or a QR code scanned by a
// signed-in phone.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Item {
    id: page
    objectName: "loginPage"

    function open(route, properties) {
        page.StackView.view.pushRoute(route, properties)
    }

    LoginPanel {
        anchors.fill: parent

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Design.u(150)
            height: width
            source: Theme.image("app_logo_big")
            sourceSize: Qt.size(width * 2, height * 2)
            Accessible.ignored: true
        }
        Item { width: 1; height: Design.u(20) }
        PillButton {
            objectName: "signInButton"
            text: S.signIn
            labelColor: Theme.greenPressed
            onClicked: page.open("/login/sign", { "routeArguments": { "type": "login" } })
        }
        PillButton {
            objectName: "signUpButton"
            text: S.signUp
            fill: Theme.whiteFrost
            labelColor: Theme.white
            onClicked: page.open("/login/sign", { "routeArguments": { "type": "reg" } })
        }
        StyledText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: S.or
            textStyle: MyTextStyle.regular(Theme.white, TypeScale.body)
        }
        PillButton {
            objectName: "appleButton"
            text: S.continueWithApple
            fill: "transparent"
            outline: Theme.white
            labelColor: Theme.white
            mark: Theme.image("apple_mark")
            onClicked: WebSignIn.apple()
        }
        PillButton {
            objectName: "googleButton"
            text: S.continueWithGoogle
            fill: "transparent"
            outline: Theme.white
            labelColor: Theme.white
            mark: Theme.image("google_mark")
            onClicked: WebSignIn.google()
        }
        LinkText {
            objectName: "qrCodeLoginLink"
            anchors.horizontalCenter: parent.horizontalCenter
            text: S.qrCodeLogin
            onClicked: page.open("/login/qrcode")
        }
    }
}
