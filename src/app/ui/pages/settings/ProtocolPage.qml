// Auto, UDP or TCP. The entries are built once, 10 ms after the screen is
// made, in the language of that moment.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Rectangle {
    id: page
    objectName: "protocolPage"
    color: Theme.page

    property var entries: []

    Timer {
        interval: 10
        running: true
        onTriggered: page.entries = NodeController.protocolEntries()
    }
    TopBar {
        id: top
        title: S.protocol
    }
    ListView {
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        model: page.entries
        delegate: BaseButton {
            id: row
            required property var modelData
            readonly property bool current: modelData.type === NodeController.protocol.type
            objectName: "protocol_" + modelData.type
            width: ListView.view.width
            height: Math.max(Design.u(140), texts.implicitHeight + 24)
            kind: BaseButton.Row
            divider: true
            accessibleName: modelData.title
            contentItem: Item {
                Column {
                    id: texts
                    anchors.left: parent.left
                    anchors.leftMargin: Spacing.gutter
                    anchors.right: radio.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Row {
                        spacing: Design.u(10)
                        StyledText {
                            text: row.modelData.title
                            textStyle: MyTextStyle.semiBold(Theme.black87, TypeScale.label)
                        }
                        StyledText {
                            text: row.modelData.subTitle
                            textStyle: MyTextStyle.regular(Theme.textSecondary, TypeScale.small)
                            anchors.baseline: parent.children[0].baseline
                        }
                    }
                    StyledText {
                        width: parent.width
                        text: row.modelData.desc
                        textStyle: MyTextStyle.regular(Theme.black54, TypeScale.caption)
                        wrapMode: Text.Wrap
                    }
                }
                RadioIndicator {
                    id: radio
                    anchors.right: parent.right
                    anchors.rightMargin: Design.u(40)
                    anchors.verticalCenter: parent.verticalCenter
                    selected: row.current
                    // The row is the radio button a screen reader meets.
                    Accessible.ignored: true
                }
            }
            onClicked: NodeController.setProtocol(modelData.type)
            checkable: true
            on: current
            checkRole: Accessible.RadioButton
        }
    }
}
