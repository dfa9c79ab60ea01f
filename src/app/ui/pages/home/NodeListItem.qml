// One node of an expanded country: flag, name, lock, description, latency
// bars and the selection mark.
import QtQuick
import Corvane

BaseButton {
    id: row

    property string flag
    property string name
    property string desc
    property bool locked: false
    property bool showSignal: false
    property int signalLevel: -1
    property bool selected: false

    height: 60

    kind: BaseButton.Row
    fill: Theme.page
    divider: true

    contentItem: Item {
        Image {
            id: flagImage
            visible: !!row.flag
            width: visible ? 20 : 0
            height: 16
            anchors.left: parent.left
            anchors.leftMargin: Spacing.gutter
            anchors.verticalCenter: parent.verticalCenter
            source: row.flag
            sourceSize: Qt.size(40, 32)
            asynchronous: true
        }
        Column {
            anchors.left: flagImage.right
            anchors.leftMargin: 10
            anchors.right: trailing.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            Row {
                width: parent.width
                spacing: 4
                StyledText {
                    id: title
                    width: Math.min(implicitWidth, parent.width - lock.width - 4)
                    text: row.name
                    textStyle: MyTextStyle.medium(Theme.black54, TypeScale.body)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Item {
                    id: lock
                    width: row.locked ? Design.u(25) : Design.u(15)
                    height: Design.u(25)
                    anchors.verticalCenter: title.verticalCenter
                    Image {
                        objectName: "rowLock"
                        visible: row.locked
                        anchors.fill: parent
                        source: Theme.image("icon_lock")
                        sourceSize: Qt.size(48, 48)
                    }
                }
            }
            StyledText {
                visible: !!row.desc
                width: parent.width
                text: row.desc
                textStyle: MyTextStyle.regular(Theme.black54, TypeScale.small)
                opacity: 0.5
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
            SignalIndicator {
                visible: row.showSignal
                level: row.signalLevel
                anchors.verticalCenter: parent.verticalCenter
            }
            Item {
                visible: !row.showSignal
                width: 30
                height: 12
            }
            RadioIndicator {
                selected: row.selected
                anchors.verticalCenter: parent.verticalCenter
                // The row is the radio button a screen reader meets.
                Accessible.ignored: true
            }
        }
    }

    checkable: true
    on: selected
    checkRole: Accessible.RadioButton
    accessibleName: row.name + (row.locked ? ", " + S.premiumNode : "")
}
