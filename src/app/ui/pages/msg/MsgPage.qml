// The messages page.
import QtQuick
import Corvane

PlaceholderPage {
    objectName: "msgPage"
    title: S.messageCenter
}
