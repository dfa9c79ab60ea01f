// The filled pill button: 40 high, fully rounded, a white label at 15 on
// green unless another colour is given. A label too long for the width in
// some languages takes a second line and the pill grows to hold it.
import QtQuick
import Corvane

BaseButton {
    id: control

    kind: BaseButton.Filled
    size: BaseButton.Medium
    elevated: true
    implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding + 8)
    leftPadding: 20
    rightPadding: 20
    topPadding: 2
    bottomPadding: 4
    topInset: 2
    bottomInset: 2

    contentItem: StyledText {
        text: control.text
        textStyle: MyTextStyle.regular(control.labelColor, control.labelSize)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        maximumLineCount: 2
        lineHeight: 0.9
        elide: Text.ElideRight
    }
}
