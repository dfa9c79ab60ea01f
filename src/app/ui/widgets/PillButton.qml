// The large rounded button of the sign-in screens: a fill (or only an
// outline), a label and, optionally, a mark drawn on a white disc at the
// left (the identity providers' buttons).
import QtQuick
import QtQuick.Controls.Basic
import Corvane

AbstractButton {
    id: control

    property color fill: Theme.white
    property color outline: "transparent"
    property color labelColor: Theme.black87
    property string mark
    property real labelSize: Design.u(30)

    implicitWidth: Design.u(594)
    implicitHeight: Design.u(88)
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    contentItem: Item {
        Rectangle {
            id: disc
            visible: control.mark !== ""
            anchors.left: parent.left
            anchors.leftMargin: control.height * 0.14
            anchors.verticalCenter: parent.verticalCenter
            width: control.height * 0.72
            height: width
            radius: width / 2
            color: Theme.white
            Image {
                anchors.centerIn: parent
                width: parent.width * 0.62
                height: width
                source: control.mark
                sourceSize: Qt.size(width * 2, height * 2)
                smooth: true
            }
        }
        StyledText {
            anchors.fill: parent
            // Centred on the pill, clear of the mark on either side.
            anchors.leftMargin: disc.visible ? disc.width + control.height * 0.3 : control.height * 0.3
            anchors.rightMargin: anchors.leftMargin
            text: control.text
            textStyle: MyTextStyle.medium(control.labelColor, control.labelSize)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.round(control.labelSize * 0.7)
            elide: Text.ElideRight
        }
    }
    background: Rectangle {
        radius: height / 2
        color: control.fill
        border.color: control.outline
        border.width: control.outline.a > 0 ? 1.5 : 0
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.down ? Theme.pressed : control.hovered ? Theme.hover : "transparent"
        }
        FocusRing { target: parent; shown: control.visualFocus; x: -2; y: -2 }
    }

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onSpacePressed: clicked()
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()
}
