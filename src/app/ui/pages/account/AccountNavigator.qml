// The account page and its sub-screens.
import QtQuick
import Corvane

NestedNavigator {
    objectName: "accountNavigator"
    routes: ({
        "/": accountPage,
        "/changePwd": changePwdPage,
        "/deviceManage": devicePage
    })

    Component { id: accountPage; AccountPage {} }
    Component { id: changePwdPage; ChangePwdPage {} }
    Component { id: devicePage; DevicePage {} }
}
