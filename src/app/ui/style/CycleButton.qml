// The filled pill button: 40 high, fully rounded, a white label at 15 on
// green unless another colour is given. A label too long for the width in
// some languages takes a second line and the pill grows to hold it.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Button {
    id: control

    property color color: Theme.green
    property real labelSize: 15

    implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding + 8)
    leftPadding: 20
    rightPadding: 20
    topPadding: 2
    bottomPadding: 4
    focusPolicy: Qt.StrongFocus

    contentItem: StyledText {
        text: control.text
        textStyle: MyTextStyle.regular(Theme.white, control.labelSize)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        maximumLineCount: 2
        lineHeight: 0.9
        elide: Text.ElideRight
    }
    background: Item {
        implicitWidth: 88
        implicitHeight: 36
        // Elevation 1: a soft edge below the pill.
        Rectangle {
            anchors.fill: pill
            anchors.topMargin: 1
            anchors.bottomMargin: -1
            radius: pill.radius
            color: Theme.shadow
        }
        Rectangle {
            id: pill
            anchors.fill: parent
            anchors.topMargin: 2
            anchors.bottomMargin: 2
            radius: Math.min(50, height / 2)
            color: control.down ? Qt.darker(control.color, 1.12)
                                : control.hovered ? Qt.lighter(control.color, 1.06) : control.color
        }
        FocusRing { target: pill; shown: control.visualFocus }
    }

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()
}
