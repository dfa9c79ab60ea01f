// The window's one screen: the title bar, the page area over the
// preferences controller's pages, and the sidebar over it.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Corvane

FocusScope {
    id: mainPage
    objectName: "mainPage"
    focus: true

    readonly property alias sideBar: sideBar
    readonly property alias pageArea: pageArea

    // The page shown now, when it has been built.
    function currentPage() {
        const loader = pages.itemAt(pageArea.currentIndex)
        return loader ? loader.item : null
    }

    // Esc: back inside the page's navigator, else the exit rule.
    function backRequest() {
        const page = currentPage()
        if (page && page.back && page.back())
            return
        CorvApp.backRequested()
    }

    // A controller closes the sub-screen on top (a node chosen, a QR code
    // confirmed).
    Connections {
        target: UiFeedback
        function onCloseTopRouteRequested() {
            const page = mainPage.currentPage()
            if (page && page.back)
                page.back()
        }
    }

    Keys.onEscapePressed: backRequest()
    Keys.onBackPressed: backRequest()

    SideBarModel {
        id: sideBarItems
    }

    // The silent update check and the free VIP time, once the screen is up.
    Timer {
        interval: 10
        running: true
        onTriggered: {
            UserController.checkUpdate(false)
            UserController.getFreeTime()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.page
        border.color: Theme.border
        border.width: 1
    }

    TitleBar {
        id: titleBar
        x: 1
        y: 1
        width: parent.width - 2
        height: Design.u(70)
    }

    Item {
        id: layers
        x: 1
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 1
        width: parent.width - 2

        Row {
            anchors.fill: parent

            // The room the collapsed sidebar covers.
            Rectangle {
                width: Design.u(200)
                height: parent.height
                color: Theme.titleBar
            }
            StackLayout {
                id: pageArea
                objectName: "pageArea"
                width: parent.width - Design.u(200)
                height: parent.height
                currentIndex: CommonController.pageIndex

                Repeater {
                    id: pages
                    model: CommonController.pages
                    delegate: Loader {
                        required property string modelData
                        required property int index
                        objectName: "page_" + modelData
                        // Built on first show, then kept with its stack and scroll.
                        active: false
                        readonly property bool current: pageArea.currentIndex === index
                        onCurrentChanged: if (current) active = true
                        Component.onCompleted: if (current) active = true
                        source: MainPages.pageSource(modelData)
                    }
                }
            }
        }

        // While the sidebar is open, a tap anywhere on the pages closes it
        // (the pages scroll, so they would take the tap themselves).
        MouseArea {
            objectName: "openSideBarCatcher"
            anchors.fill: parent
            enabled: !sideBar.minimised
            visible: enabled
            onPressed: AppEvents.fireMenuClose()
        }

        SideBarAnimated {
            id: sideBar
            // Anchored, so right-to-left layouts put it on the right.
            anchors.left: parent.left
            anchors.leftMargin: Design.u(15)
            y: Design.u(15)
            height: parent.height - 2 * Design.u(15)
            items: sideBarItems
            selectedIndex: CommonController.itemIndex
            windowWidth: mainPage.width
            onTapped: position => sideBarItems.tap(position)
        }
    }
}
