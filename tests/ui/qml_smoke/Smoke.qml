// Binds to every property the screens can read, so a property QML cannot
// read (an unknown type, a missing NOTIFY) shows up as a warning.
import QtQml
import QtQml.Models
import Corvane

QtObject {
    id: root

    // NodeController
    property int vpnStatus: NodeController.vpnStatus
    property string proxyPort: NodeController.proxyPort
    property int bypasserType: NodeController.bypasserType
    property string upText: NodeController.traffic.upText
    property string downText: NodeController.traffic.downText
    property real up: NodeController.traffic.up
    property string downUnit: NodeController.traffic.downUnit
    property string selectedName: NodeController.selectNode.name
    property string selectedArea: NodeController.selectNode.area
    property int selectedLevel: NodeController.selectNode.level
    property int selectedPing: NodeController.selectNode.pingValue
    property var selectedId: NodeController.selectNode.id
    property var protocolTitle: NodeController.protocol.title
    property int sectionCount: NodeController.sections.rowCount()
    property int nodeCount: NodeController.nodes.rowCount()
    property var protocolEntries: NodeController.protocolEntries()
    // Each section row, with the nodes inside it.
    property Instantiator sectionRows: Instantiator {
        model: NodeController.sections
        delegate: QtObject {
            required property string name
            required property int nodeCount
            required property var nodes
            required property int headerPing
            property string firstNodeName: nodes.length > 0 ? nodes[0].name : ""
            property int firstNodeLevel: nodes.length > 0 ? nodes[0].level : -1
        }
    }

    // UserController
    property bool isLogin: UserController.isLogin
    property bool hasNewMsg: UserController.hasNewMsg
    property string displayName: UserController.displayName
    property string email: UserController.email
    property int level: UserController.level
    property string expireTime: UserController.expireTime
    property var userNumber: UserController.userNumber
    property var maxClient: UserController.maxClient
    property int messageCount: UserController.messages.rowCount()
    property int sessionRows: UserController.sessions.rowCount()

    // CommonController
    property var languages: CommonController.languageList
    property string locale: CommonController.locale
    property real itemIndex: CommonController.itemIndex
    property var pages: CommonController.pages
    property int pageIndex: CommonController.pageIndex
    property bool background: CommonController.background
    property bool startUp: CommonController.startUp
    property bool autoConnect: CommonController.autoConnect

    // UiFeedback
    property bool loading: UiFeedback.loading
    property bool hasScreen: UiFeedback.hasScreen

    // The catalogue follows the interface language.
    property string language: S.currentLanguage
    property bool rightToLeft: S.rightToLeft
    property string closeText: S.close
    property string expiredText: S.expired
    property string autoSelectText: S.text("autoSelect")

    // Screen-scoped controllers.
    property AddRuleController rules: AddRuleController {}
    property AddWebsiteController websites: AddWebsiteController {}
    property QrCodeController qr: QrCodeController {}
    property int ruleSetCount: rules.ruleSets.rowCount()
    property var ruleEntries: rules.entries
    property var websiteList: websites.websites
    property int websiteType: websites.type
    property string qrSource: qr.qrSource
    property string qrUrl: qr.url
    property string qrToken: qr.checkToken
    property bool qrExpired: qr.isExpired

    // Events from the bus.
    property int menuCloses: 0
    property Connections events: Connections {
        target: AppEvents
        function onMenuClose() { root.menuCloses += 1 }
    }
}
