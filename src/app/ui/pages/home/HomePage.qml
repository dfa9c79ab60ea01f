// The home screen.
import QtQuick
import Corvane

PlaceholderPage {
    objectName: "homePage"
    title: S.home
}
