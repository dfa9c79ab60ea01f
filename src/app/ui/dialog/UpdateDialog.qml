// "New version available": the header picture, the title, what changed and
// the Update button; below, a close mark unless the update is forced. It
// ignores Esc and clicks outside.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Corvane

Popup {
    id: dialog
    objectName: "updateDialog"

    property string title
    property string content
    property string updateText
    property bool force: false

    // Opens with the request's texts; false when it is already showing.
    function show(request) {
        if (opened || visible)
            return false
        title = request.title
        content = request.content
        updateText = request.updateText
        force = request.force
        open()
        return true
    }
    function dismiss() {
        if (!visible)
            return false
        close()
        return true
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 250
    height: column.implicitHeight
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.NoAutoClose
    background: null
    T.Overlay.modal: Rectangle { color: Theme.veil }

    Column {
        id: column
        width: parent.width
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.title

        Image {
            width: parent.width
            height: width * 300 / 700
            source: Theme.image("update_bg_app_top")
            sourceSize.width: 500
            Accessible.ignored: true
        }
        Rectangle {
            width: parent.width
            height: panel.implicitHeight + 24
            color: Theme.page
            // Rounded lower corners only.
            radius: 8
            Rectangle { width: parent.width; height: parent.radius; color: Theme.page }
            Column {
                id: panel
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 10
                StyledText {
                    objectName: "updateTitle"
                    width: parent.width
                    text: dialog.title
                    textStyle: MyTextStyle.semiBold(Theme.black, TypeScale.body)
                    wrapMode: Text.Wrap
                }
                StyledText {
                    width: parent.width
                    visible: !!dialog.content
                    text: dialog.content
                    textStyle: MyTextStyle.regular(Theme.black54, TypeScale.caption)
                    wrapMode: Text.Wrap
                }
                BaseButton {
                    id: update
                    objectName: "updateButton"
                    width: parent.width
                    height: 34
                    kind: BaseButton.Filled
                    radius: Radius.small
                    labelSize: TypeScale.caption
                    text: dialog.updateText
                    onClicked: UserController.updateNow()
                }
            }
        }
        Rectangle {
            visible: !dialog.force
            anchors.horizontalCenter: parent.horizontalCenter
            width: 1.5
            height: 50
            color: Theme.white
        }
        BaseButton {
            objectName: "updateClose"
            visible: !dialog.force
            anchors.horizontalCenter: parent.horizontalCenter
            width: 30
            height: 30
            kind: BaseButton.Plain
            accessibleName: S.close
            contentItem: Image {
                source: Theme.image("update_ic_close")
                sourceSize: Qt.size(60, 60)
            }
            onClicked: dialog.dismiss()
        }
    }
}
