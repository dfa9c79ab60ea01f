// A row that opens something: the title and a right arrow.
import QtQuick
import Corvane

SettingRow {
    trailing: [
        Image {
            width: 24
            height: 24
            source: Theme.image("icon_right")
            sourceSize: Qt.size(48, 48)
            mirror: LayoutMirroring.enabled
        }
    ]
}
