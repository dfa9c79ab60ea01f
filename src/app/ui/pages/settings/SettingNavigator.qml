// The settings page and its sub-screens.
import QtQuick
import Corvane

NestedNavigator {
    objectName: "settingNavigator"
    routes: ({
        "/": settingPage,
        "/language": languagePage,
        "/protocol": protocolPage,
        "/bypasser": bypasserPage,
        "/addRule": addRulePage,
        "/addWebsite": addWebsitePage
    })

    Component { id: settingPage; SettingPage {} }
    Component { id: languagePage; LanguagePage {} }
    Component { id: protocolPage; ProtocolPage {} }
    Component { id: bypasserPage; BypasserPage {} }
    Component { id: addRulePage; AddRulePage {} }
    Component { id: addWebsitePage; AddWebsitePage {} }
}
