// A country's row, pinned while its nodes scroll beneath: flag, name (green
// when the selected node is in this country), lock, description, the expand
// button for two or more nodes, and the best latency.
import QtQuick
import Corvane

BaseButton {
    id: header

    // The section's key and what HomeRowsModel.header() says of it.
    property string sectionKey
    property var info: ({})
    signal expandClicked

    height: 76
    readonly property color titleColor: info.selected ? Theme.green : Theme.black54

    kind: BaseButton.Row
    fill: Theme.page
    divider: true

    contentItem: Item {
        Image {
            id: flag
            visible: !!header.info.flag
            width: visible ? 20 : 0
            height: 16
            anchors.left: parent.left
            anchors.leftMargin: Spacing.gutter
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
                    textStyle: MyTextStyle.semiBold(header.titleColor, TypeScale.body)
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
                textStyle: MyTextStyle.regular(header.titleColor, TypeScale.small)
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
            BaseButton {
                id: expand
                objectName: "expandButton"
                visible: !!header.info.expandable
                width: Design.u(48)
                height: Design.u(48)
                anchors.verticalCenter: parent.verticalCenter
                contentItem: Image {
                    source: Theme.image(header.info.expanded ? "icon_expand_yes" : "icon_expand_no")
                    sourceSize: Qt.size(96, 96)
                }
                accessibleName: (header.info.expanded ? S.collapseCountry : S.expandCountry).arg(header.info.name || "")
                onClicked: header.expandClicked()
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
            // Where a node row has its selection mark: the header's bars
            // stand over the rows' bars.
            Item {
                width: 18
                height: 12
            }
        }
    }

    accessibleName: (header.info.name || "") + (header.info.locked ? ", " + S.premiumNode : "")
}
