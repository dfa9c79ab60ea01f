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

    Component { id: settingPage; PlaceholderPage { title: S.settings } }
    Component { id: languagePage; PlaceholderPage { title: S.language } }
    Component { id: protocolPage; PlaceholderPage { title: S.protocol } }
    Component { id: bypasserPage; PlaceholderPage { title: S.bypasser } }
    Component { id: addRulePage; PlaceholderPage { title: S.ruleList } }
    Component { id: addWebsitePage; PlaceholderPage { title: S.addWebsite } }
}
