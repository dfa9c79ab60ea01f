// The invitation page: the picture and explanation, the QR code of the
// invitation link and its Share button, the referral counters, the user's
// own code, a field for a friend's code, and the link with Copy. Built on
// first show and kept, so the field and the scroll position survive page
// switches.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Rectangle {
    id: page
    objectName: "sharePage"
    color: Theme.page

    readonly property alias support: support
    readonly property real side: Spacing.gutter

    ShareSupport {
        id: support
    }
    // The file is ready before the user asks to share it.
    Component.onCompleted: support.writeQrFile()

    Flickable {
        id: flick
        objectName: "shareList"
        anchors.fill: parent
        contentHeight: column.height + Design.u(60)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: page.side
            y: Design.u(30)
            width: flick.width - 2 * page.side
            spacing: Design.u(30)

            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, Design.u(560))
                height: width * 0.6
                source: Theme.image("img_share")
                sourceSize: Qt.size(width * 2, height * 2)
                fillMode: Image.PreserveAspectFit
                Accessible.ignored: true
            }
            StyledText {
                objectName: "shareExplanation"
                width: parent.width
                text: S.afterYourFriend
                textStyle: MyTextStyle.regular(Theme.black54, TypeScale.small)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Design.u(400) + 2 * Design.u(12)
                height: width
                radius: Design.u(28)
                color: Theme.white
                border.color: Theme.border
                RoundedQrItem {
                    objectName: "shareQr"
                    anchors.centerIn: parent
                    width: Design.u(400)
                    height: width
                    margin: Design.u(10)
                    text: support.link
                    Accessible.role: Accessible.Graphic
                    Accessible.name: support.link
                }
            }
            CycleButton {
                objectName: "shareQrButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, Math.max(implicitWidth, Design.u(400)))
                text: S.shareQrcode
                onClicked: support.shareQrCode(page)
            }

            ShareCounters {
                width: parent.width
                referred: support.referredCount
                bonus: support.bonus
            }

            Row {
                id: codeRow
                width: parent.width
                spacing: Design.u(12)
                StyledText {
                    objectName: "invitationCodeText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, codeRow.width - copyCode.width - codeRow.spacing)
                    text: S.myInvitationCode + " " + support.invitationCode
                    textStyle: MyTextStyle.medium(Theme.black87, TypeScale.body)
                    elide: Text.ElideRight
                }
                CopyIconButton {
                    id: copyCode
                    objectName: "copyCodeButton"
                    anchors.verticalCenter: parent.verticalCenter
                    description: S.copy
                    onClicked: support.copyCode()
                }
            }

            Row {
                id: submitRow
                width: parent.width
                spacing: Design.u(20)
                ShareField {
                    id: friendCode
                    objectName: "friendCodeField"
                    width: submitRow.width - submit.width - submitRow.spacing
                    placeholderText: S.pleaseInput
                    inputMethodHints: Qt.ImhDigitsOnly
                    onAccepted: submit.clicked()
                }
                CycleButton {
                    id: submit
                    objectName: "submitCodeButton"
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: !support.submitting
                    text: S.submit
                    onClicked: support.submitCode(friendCode.text)
                }
            }

            Column {
                width: parent.width
                spacing: Design.u(12)
                StyledText {
                    width: parent.width
                    text: S.myInvitationLink
                    textStyle: MyTextStyle.medium(Theme.black87, TypeScale.body)
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                }
                Row {
                    id: linkRow
                    width: parent.width
                    spacing: Design.u(20)
                    Rectangle {
                        width: linkRow.width - copyLink.width - linkRow.spacing
                        height: Design.u(80)
                        anchors.verticalCenter: parent.verticalCenter
                        radius: height / 2
                        color: Theme.lightGrey
                        StyledText {
                            objectName: "linkText"
                            anchors.fill: parent
                            anchors.leftMargin: Design.u(30)
                            anchors.rightMargin: Design.u(30)
                            verticalAlignment: Text.AlignVCenter
                            text: support.link
                            textStyle: MyTextStyle.regular(Theme.black87, TypeScale.caption)
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                    CycleButton {
                        id: copyLink
                        objectName: "copyLinkButton"
                        anchors.verticalCenter: parent.verticalCenter
                        text: S.copy
                        onClicked: support.copyLink()
                    }
                }
            }
        }
    }
}
