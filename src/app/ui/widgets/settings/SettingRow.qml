// The tappable frame the setting rows share: a 100-high (scaled) row with
// the title at the left, something at the right, and an optional grey
// subtitle below.
import QtQuick
import Corvane

BaseButton {
    id: row

    property string title
    property string subtitle
    // Drawn at the right of the title.
    property alias trailing: trailingSlot.data
    property bool tappable: true

    width: parent ? parent.width : 0
    implicitHeight: Math.max(Design.u(100), titleLine.height + (subtitle ? subtitleText.implicitHeight + 10 : 0) + 20)
    kind: BaseButton.Row
    interactive: tappable
    accessibleName: subtitle ? title + ", " + subtitle : title

    contentItem: Item {
        Item {
            id: titleLine
            anchors.left: parent.left
            anchors.leftMargin: Spacing.gutter
            anchors.right: parent.right
            anchors.rightMargin: Design.u(40)
            y: row.subtitle ? 10 : (parent.height - height) / 2
            height: Math.max(titleText.implicitHeight, trailingSlot.childrenRect.height)
            StyledText {
                id: titleText
                anchors.left: parent.left
                anchors.right: trailingSlot.left
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                text: row.title
                textStyle: MyTextStyle.medium(Theme.black87, TypeScale.label)
                // A long title in some languages takes a second line.
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Row {
                id: trailingSlot
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                layoutDirection: row.LayoutMirroring.enabled ? Qt.RightToLeft : Qt.LeftToRight
            }
        }
        StyledText {
            id: subtitleText
            visible: !!row.subtitle
            anchors.left: titleLine.left
            anchors.right: titleLine.right
            anchors.top: titleLine.bottom
            anchors.topMargin: 10
            text: row.subtitle
            textStyle: MyTextStyle.regular(Theme.black54, TypeScale.caption)
            wrapMode: Text.Wrap
        }
    }

    accessibleRole: !tappable ? Accessible.StaticText : checkable ? checkRole : Accessible.Button
}
