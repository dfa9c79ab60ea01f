// The root: hidden and frameless until the window-ready step shows it; a
// busy indicator until the controllers are registered, then the main page.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Window {
    id: window
    objectName: "mainWindow"

    flags: Qt.Window | Qt.FramelessWindowHint
    visible: false
    width: 500
    height: 700
    color: Theme.page

    Binding {
        target: Design
        property: "width"
        value: window.width
    }

    Item {
        id: root
        anchors.fill: parent
        // Mirrored in Arabic and Persian from the window's own root item
        // (CorvApp), so the popups and dialogs of the overlay follow too.

        BusyIndicator {
            objectName: "startBusy"
            anchors.centerIn: parent
            visible: !CorvApp.ready
            running: visible && window.visible
        }
        Loader {
            id: mainLoader
            objectName: "mainLoader"
            anchors.fill: parent
            focus: true
            active: CorvApp.ready
            sourceComponent: MainPage {}
        }
        FeedbackHost {
            objectName: "feedbackHost"
            anchors.fill: parent
            pageArea: mainLoader.item ? mainLoader.item.pageArea : null
        }
    }

    // After the account is deleted the whole navigation starts afresh.
    Connections {
        target: CorvApp
        function onGenerationChanged() {
            mainLoader.active = false
            mainLoader.active = Qt.binding(() => CorvApp.ready)
        }
    }
}
