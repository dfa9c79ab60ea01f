// The modal loading indicator: a veil that takes every click and a spinner,
// shown while UiFeedback.loading holds.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Item {
    id: overlay
    objectName: "loadingOverlay"
    visible: UiFeedback.loading

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }
    Rectangle {
        anchors.centerIn: parent
        width: 84
        height: 84
        radius: 16
        color: Theme.toast
        BusyIndicator {
            anchors.centerIn: parent
            width: 48
            height: 48
            // Nothing spins while the window is hidden.
            running: overlay.visible && overlay.Window.window && overlay.Window.window.visible
            palette.dark: Theme.white
        }
    }
    Accessible.role: Accessible.ProgressBar
    Accessible.name: S.loading
}
