// Split tunnelling: off, the chosen sites and rule sets go direct (1), or
// only they go through the VPN (2). At most one switch is on.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Rectangle {
    id: page
    objectName: "bypasserPage"
    color: Theme.page

    readonly property int mode: NodeController.bypasserType

    SettingsSupport {
        id: support
    }

    component ModeRow: SettingRow {
        id: modeRow
        signal switched(bool on)
        trailing: [
            ToggleSwitch {
                objectName: modeRow.objectName + "Switch"
                checked: modeRow.on
                onToggled: modeRow.switched(checked)
                Accessible.name: modeRow.title
            }
        ]
        onClicked: switched(!on)
    }
    component CountRow: SettingItem {
        property int mode
        property bool sites
        property int count
        title: count + " " + (sites ? S.websitesSelected : S.rulesSelected)
        onClicked: page.StackView.view.pushRoute(sites ? "/addWebsite" : "/addRule",
                                                 { "routeArguments": { "type": mode } })
    }

    TopBar {
        id: top
        title: S.bypasser
    }
    Flickable {
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.height
        clip: true
        Column {
            id: column
            width: parent.width
            ModeRow {
                objectName: "directMode"
                title: S.bypassVpn
                subtitle: S.selectAppsAndSiteThatWillConnectToTheInternet
                on: page.mode === 1
                onSwitched: on => NodeController.bypasserType = on ? 1 : 0
            }
            CountRow { objectName: "directSites"; count: support.directSiteCount; visible: page.mode === 1; mode: 1; sites: true }
            CountRow { objectName: "directRules"; count: support.directRuleCount; visible: page.mode === 1; mode: 1; sites: false }
            SettingDivider {}
            ModeRow {
                objectName: "routeMode"
                title: S.routeViaVpn
                subtitle: S.selectAppsAndSiteThatWillExclusivelyGoThroughThe
                on: page.mode === 2
                onSwitched: on => NodeController.bypasserType = on ? 2 : 0
            }
            CountRow { objectName: "routeSites"; count: support.routeSiteCount; visible: page.mode === 2; mode: 2; sites: true }
            CountRow { objectName: "routeRules"; count: support.routeRuleCount; visible: page.mode === 2; mode: 2; sites: false }
        }
    }
}
