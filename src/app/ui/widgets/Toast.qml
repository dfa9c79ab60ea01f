// The short message at the bottom of the page area. A new one replaces the
// one showing.
import QtQuick
import Corvane

Item {
    id: toast

    property alias text: label.text
    readonly property bool showing: pill.opacity > 0

    function show(message, durationMs) {
        label.text = message
        hideTimer.interval = Math.max(500, durationMs)
        hideTimer.restart()
        pill.opacity = 1
    }

    Rectangle {
        id: pill
        objectName: "toastPill"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        // Low in the page area: page titles and labels sit above it.
        anchors.bottomMargin: Design.u(40)
        width: Math.min(label.implicitWidth + 40, toast.width - 60)
        height: label.implicitHeight + 20
        radius: height / 2 > 22 ? 14 : height / 2
        color: Theme.toast
        opacity: 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 180 } }
        Accessible.role: Accessible.AlertMessage
        Accessible.name: label.text

        StyledText {
            id: label
            objectName: "toastText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, toast.width - 100)
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            textStyle: MyTextStyle.regular(Theme.white, TypeScale.body)
        }
    }
    Timer {
        id: hideTimer
        onTriggered: pill.opacity = 0
    }
}
