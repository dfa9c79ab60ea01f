// The built-in rule sets, each with a round check box: checked ones are in
// the chosen list of the mode the route names.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Rectangle {
    id: page
    objectName: "addRulePage"
    color: Theme.page

    property var routeArguments: ({})

    AddRuleController {
        id: controller
    }
    Timer {
        interval: 10
        running: true
        onTriggered: controller.initData(page.routeArguments)
    }
    TopBar {
        id: top
        title: S.ruleList
    }
    ListView {
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        model: controller.ruleSets
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        delegate: Item {
            id: row
            required property int index
            required property string name
            required property string iconSource
            required property bool selected
            width: ListView.view.width - 10
            height: Design.u(110)
            Image {
                id: tagIcon
                visible: row.iconSource !== ""
                anchors.left: parent.left
                anchors.leftMargin: Spacing.gutter
                anchors.verticalCenter: parent.verticalCenter
                width: visible ? Design.u(30) : 0
                height: Design.u(30)
                source: row.iconSource
                sourceSize: Qt.size(64, 64)
                Accessible.ignored: true
            }
            StyledText {
                anchors.left: tagIcon.right
                anchors.leftMargin: 10
                anchors.right: check.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: row.name
                textStyle: MyTextStyle.medium(Theme.black87, TypeScale.body)
                elide: Text.ElideRight
            }
            BaseButton {
                id: check
                objectName: "ruleCheck_" + row.index
                anchors.right: parent.right
                anchors.rightMargin: Design.u(40)
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 28
                kind: BaseButton.Plain
                hoverTint: "transparent"
                pressedTint: "transparent"
                accessibleName: row.name
                contentItem: Image {
                    source: Theme.image(row.selected ? "check_round_on" : "check_round_off")
                    sourceSize: Qt.size(56, 56)
                }
                onClicked: row.selected ? controller.removeAt(row.index) : controller.addRuleAt(row.index)
                checkable: true
                on: row.selected
                Accessible.onToggleAction: activate()
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.black12 }
        }
    }
}
