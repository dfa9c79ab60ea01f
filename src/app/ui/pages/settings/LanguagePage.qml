// The interface language: a tap switches every text at once.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

Rectangle {
    id: page
    objectName: "languagePage"
    color: Theme.page

    TopBar {
        id: top
        title: S.language
    }
    ListView {
        objectName: "languageList"
        anchors.top: top.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        model: CommonController.languageList
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        delegate: SettingRow {
            id: row
            required property var modelData
            required property int index
            objectName: "language_" + modelData.type
            width: ListView.view.width - 10
            title: modelData.label
            readonly property bool current: modelData.type === CommonController.locale
            trailing: [
                Image {
                    width: 24
                    height: 24
                    source: Theme.image(row.current ? "checkbox_on" : "checkbox_off")
                    sourceSize: Qt.size(48, 48)
                }
            ]
            checkable: true
            on: current
            onClicked: CommonController.locale = modelData.type || "en"
            checkRole: Accessible.RadioButton
        }
    }
}
