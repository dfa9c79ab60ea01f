// A country's row, pinned while its nodes scroll beneath: flag, name (green
// when the selected node is in this country), lock, description, the expand
// button for two or more nodes, and the best latency.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

AbstractButton {
    id: header

    // The section's key and what HomeRowsModel.header() says of it.
    property string sectionKey
    property var info: ({})
    signal expandClicked

    height: 76
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    readonly property color titleColor: info.selected ? Theme.green : Theme.black54

    background: Rectangle {
        color: header.down ? Qt.darker(Theme.page, 1.04) : header.hovered ? Qt.darker(Theme.page, 1.02) : Theme.page
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.black12
        }
        FocusRing { target: parent; shown: header.visualFocus; x: 2; y: 2; width: parent.width - 4; height: parent.height - 4 }
    }
    contentItem: Item {
        Image {
            id: flag
            visible: !!header.info.flag
            width: visible ? 20 : 0
            height: 16
            anchors.left: parent.left
            anchors.leftMargin: Design.u(30)
            anchors.verticalCenter: parent.verticalCenter
            source: header.info.flag || ""
            sourceSize: Qt.size(40, 32)
            asynchronous: true
        }
        Column {
            anchors.left: flag.right
            anchors.leftMargin: 10
            anchors.right: trailing.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            Row {
                width: parent.width
                spacing: 4
                StyledText {
                    id: title
                    objectName: "sectionTitle"
                    width: Math.min(implicitWidth, parent.width - lock.width - 4)
                    text: header.info.name || ""
                    textStyle: MyTextStyle.semiBold(header.titleColor, 14)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Item {
                    id: lock
                    width: header.info.locked ? Design.u(25) : Design.u(15)
                    height: Design.u(25)
                    anchors.verticalCenter: title.verticalCenter
                    Image {
                        objectName: "sectionLock"
                        visible: !!header.info.locked
                        anchors.fill: parent
                        source: Theme.image("icon_lock")
                        sourceSize: Qt.size(48, 48)
                    }
                }
            }
            StyledText {
                visible: !!header.info.desc
                width: parent.width
                text: header.info.desc || ""
                textStyle: MyTextStyle.regular(header.titleColor, 13)
                opacity: 0.7
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Row {
            id: trailing
            anchors.right: parent.right
            anchors.rightMargin: Design.u(30)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            AbstractButton {
                id: expand
                objectName: "expandButton"
                visible: !!header.info.expandable
                width: Design.u(48)
                height: Design.u(48)
                anchors.verticalCenter: parent.verticalCenter
                focusPolicy: Qt.StrongFocus
                contentItem: Image {
                    source: Theme.image(header.info.expanded ? "icon_expand_yes" : "icon_expand_no")
                    sourceSize: Qt.size(96, 96)
                }
                onClicked: header.expandClicked()
                Keys.onReturnPressed: clicked()
                Accessible.role: Accessible.Button
                Accessible.name: (header.info.expanded ? S.collapseCountry : S.expandCountry).arg(header.info.name || "")
                Accessible.onPressAction: clicked()
            }
            SignalIndicator {
                visible: !!header.info.showSignal
                level: header.info.signalLevel !== undefined ? header.info.signalLevel : -1
                anchors.verticalCenter: parent.verticalCenter
            }
            Item {
                visible: !header.info.showSignal
                width: 30
                height: 12
            }
        }
    }

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Accessible.role: Accessible.Button
    Accessible.name: (header.info.name || "") + (header.info.locked ? ", " + S.premiumNode : "")
    Accessible.onPressAction: clicked()
}
