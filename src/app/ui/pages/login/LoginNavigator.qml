// The sign-in page and its sub-screens.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

NestedNavigator {
    id: navigator
    objectName: "loginNavigator"
    routes: ({
        "/": loginPage,
        "/login/sign": signPage,
        "/forgot": forgotPage,
        "/login/qrcode": qrcodePage
    })

    // Whoever signs in next starts from the choice of ways in.
    Connections {
        target: UserController
        function onSignedIn() {
            if (navigator.depth > 1)
                navigator.pop(null, StackView.Immediate)
        }
    }

    Component { id: loginPage; LoginPage {} }
    Component { id: signPage; SignPage {} }
    Component { id: forgotPage; ForgotPage {} }
    Component { id: qrcodePage; QrcodePage {} }
}
