// The large rounded button of the sign-in screens: a fill (or only an
// outline), a label and, optionally, a mark drawn on a white disc at the
// left (the identity providers' buttons).
import QtQuick
import Corvane

BaseButton {
    id: control

    property string mark

    kind: BaseButton.Outline
    size: BaseButton.Large
    fill: Theme.white
    outline: "transparent"
    outlineWidth: 1.5
    implicitWidth: Design.u(594)
    // The content keeps its own distance from the rounded ends.
    leftPadding: 0
    rightPadding: 0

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
}
