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
        delegate: AbstractButton {
            id: row
            required property var modelData
            readonly property bool current: modelData.type === NodeController.protocol.type
            objectName: "protocol_" + modelData.type
            width: ListView.view.width
            height: Math.max(Design.u(140), texts.implicitHeight + 24)
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            background: Rectangle {
                color: row.down ? Theme.pressed : row.hovered ? Theme.hover : "transparent"
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.black12 }
                FocusRing { target: parent; shown: row.visualFocus; x: 2; y: 2; width: parent.width - 4; height: parent.height - 4 }
            }
            contentItem: Item {
                Column {
                    id: texts
                    anchors.left: parent.left
                    anchors.leftMargin: Design.u(50)
                    anchors.right: radio.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Row {
                        spacing: Design.u(10)
                        StyledText {
                            text: row.modelData.title
                            textStyle: MyTextStyle.semiBold(Theme.black87, 15)
                        }
                        StyledText {
                            text: row.modelData.subTitle
                            textStyle: MyTextStyle.regular(Theme.black38, 13)
                            anchors.baseline: parent.children[0].baseline
                        }
                    }
                    StyledText {
                        width: parent.width
                        text: row.modelData.desc
                        textStyle: MyTextStyle.regular(Theme.black54, 12)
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
            Keys.onReturnPressed: clicked()
            Accessible.role: Accessible.RadioButton
            Accessible.name: modelData.title
            Accessible.checked: current
            Accessible.onPressAction: clicked()
        }
    }
}
