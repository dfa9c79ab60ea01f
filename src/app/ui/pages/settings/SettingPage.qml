// The settings list: support, language, the three switches, the privileged
// service, the proxy port, protocol, split tunnelling, and About Us.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Rectangle {
    id: page
    objectName: "settingPage"
    color: Theme.page

    SettingsSupport {
        id: support
    }

    TopBar {
        id: top
        title: S.settings
    }

    Flickable {
        id: flick
        objectName: "settingList"
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.height + Design.u(60)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        Column {
            id: column
            width: flick.width - 10

            SettingSection { title: S.support }
            SettingItem { objectName: "getSupport"; title: S.getSupport; onClicked: UserController.toSupport() }
            SettingDivider {}
            SettingSection { title: S.language }
            SettingItem {
                objectName: "languageItem"
                title: S.language
                onClicked: page.StackView.view.pushRoute("/language")
            }
            SettingDivider {}
            SettingSection { title: S.general }
            SettingToggleItem {
                objectName: "autoConnectToggle"
                title: S.autoConnect
                value: CommonController.autoConnect
                onClicked: CommonController.autoConnect = !value
            }
            SettingDivider {}
            SettingToggleItem {
                objectName: "startUpToggle"
                title: S.runOnSystemStartup
                value: CommonController.startUp
                onClicked: CommonController.startUp = !value
            }
            SettingDivider {}
            SettingToggleItem {
                objectName: "backgroundToggle"
                title: S.startInBackground
                value: CommonController.background
                onClicked: CommonController.background = !value
            }
            SettingDivider {}
            SettingSection { title: S.advanced }
            SettingDivider {}
            SettingSection { title: S.systemService }
            SystemServiceItem {
                objectName: "serviceItem"
                title: S.privilegedService
                statusText: support.serviceAvailable ? S.serviceNormal : S.serviceMissing
                actionLabel: support.serviceAvailable ? S.reinstall : S.repair
                onClicked: support.repairService()
            }
            SettingDivider {}
            SettingInputItem {
                id: port
                objectName: "proxyPortItem"
                title: S.proxyPort
                subtitle: S.otherDevicesConnectToTheCurrentDevicesProxyPort
                hint: S.enterProxyPort
                // Filled once, when the page is made.
                Component.onCompleted: field.text = NodeController.proxyPort
                Connections {
                    target: port.field
                    function onActiveFocusChanged() {
                        if (!port.field.activeFocus)
                            port.field.text = support.applyProxyPort(port.field.text)
                    }
                }
            }
            SettingDivider {}
            SettingDetailItem {
                objectName: "protocolItem"
                title: S.protocol
                subtitle: S.autoProtocolContinuouslyChoosesTheFastestAndMostStableOption
                valueText: NodeController.protocol.title || ""
                onClicked: page.StackView.view.pushRoute("/protocol")
            }
            SettingDivider {}
            SettingDetailItem {
                objectName: "bypasserItem"
                title: S.bypasser
                subtitle: S.selectWhichAppsWillGoThroughTheVpnConnection
                onClicked: page.StackView.view.pushRoute("/bypasser")
            }
            SettingDivider {}

            // About Us.
            Column {
                width: parent.width
                spacing: Design.u(16)
                topPadding: Design.u(40)
                SettingSection { title: S.aboutUs }
                Image {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Design.u(176)
                    height: Design.u(176)
                    source: Theme.image("app_icon")
                    sourceSize: Qt.size(192, 192)
                    Accessible.ignored: true
                }
                StyledText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Corvane"
                    textStyle: MyTextStyle.semiBold(Theme.black87, TypeScale.title)
                }
                StyledText {
                    objectName: "versionLine"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: support.versionLine()
                    textStyle: MyTextStyle.regular(Theme.black54, TypeScale.small)
                }
                CycleButton {
                    objectName: "checkUpdateButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: S.checkUpdate
                    onClicked: UserController.checkUpdate(true)
                }
            }
        }
    }
    // A tap on an empty spot takes the focus off the port field, which
    // applies it.
    TapHandler { onTapped: page.forceActiveFocus() }
}
