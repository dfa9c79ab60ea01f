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

    Component { id: accountPage; PlaceholderPage { title: S.accountInformation } }
    Component { id: changePwdPage; PlaceholderPage { title: S.changePassword } }
    Component { id: devicePage; PlaceholderPage { title: S.deviceManage } }
}
