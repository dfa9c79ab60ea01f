// The sign-in page and its sub-screens.
import QtQuick
import Corvane

NestedNavigator {
    objectName: "loginNavigator"
    routes: ({
        "/": loginPage,
        "/login/sign": signPage,
        "/forgot": forgotPage,
        "/login/qrcode": qrcodePage
    })

    Component { id: loginPage; PlaceholderPage { title: S.signInSignUp } }
    Component { id: signPage; PlaceholderPage { title: S.signIn } }
    Component { id: forgotPage; PlaceholderPage { title: S.forgotPassword } }
    Component { id: qrcodePage; PlaceholderPage { title: S.qrCodeLogin } }
}
