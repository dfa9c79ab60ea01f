// Sign-in by a QR code that a signed-in phone scans. The screen's own
// controller fetches the code and polls until the phone confirms; it stops
// when the screen goes away.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Rectangle {
    id: page
    objectName: "qrcodePage"
    color: Theme.page

    readonly property alias controller: controller
    readonly property bool loading: controller.url === ""
    readonly property bool failed: controller.url === "error"

    QrCodeController {
        id: controller
    }
    Component.onCompleted: controller.getData()

    TopBar {
        id: top
        title: S.scanToLogIn
    }
    Flickable {
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentWidth: width
        contentHeight: Math.max(height, body.implicitHeight + Design.u(60))
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: body
            anchors.horizontalCenter: parent.horizontalCenter
            y: Math.max(0, (parent.height - implicitHeight) / 2 - Design.u(30))
            spacing: Design.u(40)

            Rectangle {
                id: square
                objectName: "qrSquare"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Design.u(500)
                height: width
                radius: Design.u(24)
                color: Theme.white
                border.color: Theme.border
                border.width: 1

                Image {
                    id: code
                    objectName: "qrImage"
                    anchors.fill: parent
                    anchors.margins: Design.u(24)
                    source: controller.qrSource
                    sourceSize: Qt.size(width * 2, height * 2)
                    fillMode: Image.PreserveAspectFit
                    smooth: false
                    cache: false
                    Accessible.role: Accessible.Graphic
                    Accessible.name: S.scanQrCodeToLogIn
                }
                Rectangle {
                    objectName: "qrVeil"
                    anchors.fill: parent
                    radius: parent.radius
                    color: Theme.qrVeil
                    visible: page.loading || page.failed
                }
                BusyIndicator {
                    objectName: "qrSpinner"
                    anchors.centerIn: parent
                    width: Design.u(90)
                    height: width
                    visible: page.loading
                    running: visible && page.Window.window && page.Window.window.visible
                    palette.dark: Theme.white
                }
                CycleButton {
                    objectName: "qrRefresh"
                    anchors.centerIn: parent
                    visible: page.failed
                    text: S.refresh
                    // A failed fetch left no code to wait for: this fetches a new one.
                    onClicked: controller.getCheckToken()
                }
            }
            StyledText {
                objectName: "qrHint"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(implicitWidth, page.width - Design.u(80))
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.StyledText
                text: S.open + " <font color=\"" + Theme.green + "\">" + S.corvaneApp + "</font> " + S.scanQrCodeToLogIn
                textStyle: MyTextStyle.regular(Theme.black87, TypeScale.label)
                Accessible.name: S.open + " " + S.corvaneApp + " " + S.scanQrCodeToLogIn
            }
        }
    }
}
