// Draws what controllers ask UiFeedback for: toasts, the loading indicator
// and the dialogs. It sits over everything in the window.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Item {
    id: host

    readonly property alias toast: toast
    // Dialogs are built when first asked for: nothing of them costs at start.
    readonly property QtObject rewardDialog: rewardLoader.item
    readonly property QtObject premiumDialog: premiumLoader.item
    readonly property QtObject updateDialog: updateLoader.item

    // Toasts sit over the page area, clear of the title bar and the sidebar
    // (the whole window until the main page is there).
    property Item pageArea: null

    Toast {
        id: toast
        objectName: "toast"
        readonly property rect area: {
            const page = host.pageArea
            if (!page || page.width <= 0)
                return Qt.rect(0, 0, host.width, host.height)
            // Read so that the place follows when the page area moves.
            void (page.x + page.y + page.height)
            return page.mapToItem(host, 0, 0, page.width, page.height)
        }
        x: area.x
        y: area.y
        width: area.width
        height: area.height
    }
    LoadingOverlay {
        anchors.fill: parent
    }
    Loader {
        id: updateLoader
        active: false
        sourceComponent: UpdateDialog {}
    }
    Loader {
        id: premiumLoader
        active: false
        sourceComponent: PremiumDialog {}
    }
    Loader {
        id: rewardLoader
        active: false
        sourceComponent: RewardDialog {}
    }

    Connections {
        target: UiFeedback
        function onToastRequested(text, durationMs) { toast.show(text, durationMs) }
        function onUpdateDialogRequested(request) {
            updateLoader.active = true
            updateLoader.item.show(request)
        }
        function onUpdateDialogDismissRequested() {
            if (updateLoader.item)
                updateLoader.item.dismiss()
        }
        function onPremiumDialogRequested() {
            premiumLoader.active = true
            premiumLoader.item.open()
        }
        function onRewardDialogRequested(grantedMs) {
            rewardLoader.active = true
            rewardLoader.item.show(grantedMs)
        }
    }
}
