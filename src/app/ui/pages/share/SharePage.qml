// The invitation page.
import QtQuick
import Corvane

PlaceholderPage {
    objectName: "sharePage"
    title: S.referFriendsEarn
}
