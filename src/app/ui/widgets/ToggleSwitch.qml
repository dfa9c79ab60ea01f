// An on/off switch in the brand's green.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Switch {
    id: control

    indicator: Rectangle {
        implicitWidth: 44
        implicitHeight: 24
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: 12
        color: control.checked ? Theme.green : Theme.greyButton
        Behavior on color { ColorAnimation { duration: 150 } }
        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            y: 2
            width: 20
            height: 20
            radius: 10
            color: Theme.white
            Behavior on x { NumberAnimation { duration: 150 } }
        }
        FocusRing { target: parent; shown: control.visualFocus; x: -2; y: -2 }
    }
    Accessible.role: Accessible.CheckBox
    Accessible.checked: checked
    Accessible.onToggleAction: toggle()
    Accessible.onPressAction: toggle()
}
