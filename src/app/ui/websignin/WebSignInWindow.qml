// The web sign-in window: a plain 40-high bar (with the page's load
// progress) over the provider's page. Every main-frame navigation is put to
// the sign-in flow first, which stops the one that reaches its callback.
import QtQuick
import QtQuick.Window
import QtWebEngine

Window {
    id: window

    required property url address
    required property WebEngineProfile webProfile
    // The flow's side of the window (SignInWindow in web_view_library.cpp).
    required property QtObject bridge

    // The first page again, from the start (see SignInWindow::firstPageOverdue).
    function loadAgain() {
        view.stop()
        view.url = window.address
    }

    width: 1280
    height: 720
    title: ""
    visible: true
    color: "#ffffff"

    Rectangle {
        id: titleBar
        objectName: "webSignInTitleBar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 40
        color: "#f4f4f4"

        Rectangle {
            anchors { left: parent.left; bottom: parent.bottom }
            height: 2
            width: parent.width * view.loadProgress / 100
            visible: view.loading
            color: "#25CE64"
        }
    }

    WebEngineView {
        id: view
        objectName: "webSignInView"
        anchors { left: parent.left; right: parent.right; top: titleBar.bottom; bottom: parent.bottom }
        profile: window.webProfile
        url: window.address

        onNavigationRequested: function(request) {
            if (!request.isMainFrame || window.bridge.allowNavigation(request.url))
                request.accept()
            else
                request.reject()
        }
        onJavaScriptConsoleMessage: function(level, message, lineNumber, sourceId) {
            window.bridge.pageMessage(message)
        }
        onLoadingChanged: function(info) {
            window.bridge.loadChanged(info.status, info.url, info.errorCode, info.errorString)
        }
        onLoadProgressChanged: window.bridge.loadProgressChanged(loadProgress)
        onRenderProcessTerminated: function(status, exitCode) {
            window.bridge.renderProcessTerminated(status, exitCode)
        }
    }
}
