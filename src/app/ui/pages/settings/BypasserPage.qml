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
    // Bumped on every list change a sub-screen makes, so the counts follow.
    property int revision: 0

    SettingsSupport {
        id: support
    }
    Connections {
        target: AppEvents
        function onAppUpdate() { page.revision++ }
    }

    component ModeRow: SettingRow {
        id: modeRow
        property bool on: false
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
        readonly property int count: page.revision >= 0 ? support.chosenCount(mode, sites) : 0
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
            CountRow { objectName: "directSites"; visible: page.mode === 1; mode: 1; sites: true }
            CountRow { objectName: "directRules"; visible: page.mode === 1; mode: 1; sites: false }
            SettingDivider {}
            ModeRow {
                objectName: "routeMode"
                title: S.routeViaVpn
                subtitle: S.selectAppsAndSiteThatWillExclusivelyGoThroughThe
                on: page.mode === 2
                onSwitched: on => NodeController.bypasserType = on ? 2 : 0
            }
            CountRow { objectName: "routeSites"; visible: page.mode === 2; mode: 2; sites: true }
            CountRow { objectName: "routeRules"; visible: page.mode === 2; mode: 2; sites: false }
        }
    }
}
