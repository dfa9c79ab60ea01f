// A modal alert: a title, a message and one or two buttons. With a
// `cancelText` it is a confirmation; dismissing it (Esc, a tap outside,
// Cancel) is `rejected` and does nothing else.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Corvane

Popup {
    id: dialog
    objectName: "alertDialog"

    property string title
    property string message
    property string okText: S.ok
    property string cancelText: ""
    // The OK button in red: for actions that cannot be undone.
    property bool destructive: false

    signal accepted
    signal rejected

    property bool _answered: false
    onAboutToShow: _answered = false
    onClosed: if (!_answered) rejected()

    function answer(ok) {
        _answered = true
        close()
        if (ok)
            accepted()
        else
            rejected()
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(Design.u(640), parent ? parent.width - 40 : Design.u(640))
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    T.Overlay.modal: Rectangle { color: Theme.veil }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 } }

    background: Rectangle {
        radius: Design.u(32)
        color: Theme.page
    }
    contentItem: Column {
        padding: Spacing.gutter
        spacing: Design.u(30)
        Accessible.role: Accessible.AlertMessage
        Accessible.name: dialog.title

        StyledText {
            objectName: "alertTitle"
            width: dialog.width - 2 * Spacing.gutter
            visible: text !== ""
            text: dialog.title
            textStyle: MyTextStyle.semiBold(Theme.black87, TypeScale.subtitle)
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
        }
        StyledText {
            objectName: "alertMessage"
            width: dialog.width - 2 * Spacing.gutter
            visible: text !== ""
            text: dialog.message
            textStyle: MyTextStyle.regular(Theme.black54, TypeScale.body)
            wrapMode: Text.Wrap
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: Spacing.gutter
            spacing: Design.u(20)
            CycleButton {
                objectName: "alertCancel"
                visible: dialog.cancelText !== ""
                text: dialog.cancelText
                fill: Theme.secondaryButton
                labelColor: Theme.black87
                onClicked: dialog.answer(false)
            }
            CycleButton {
                objectName: "alertOk"
                text: dialog.okText
                fill: dialog.destructive ? Theme.red : Theme.green
                focus: true
                onClicked: dialog.answer(true)
            }
        }
    }
}
