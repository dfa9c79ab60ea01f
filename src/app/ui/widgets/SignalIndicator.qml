// Five bars for a latency level (HomeRules.signalLevel): green up to the
// level; the first bar red when slow or unmeasured; the rest orange when
// unmeasured (level −1), grey otherwise.
import QtQuick
import Corvane

Item {
    id: indicator

    property int level: -1

    readonly property color inactive: level === -1 ? Theme.signalUnmeasured : Theme.signalOff
    function barColor(k: int): color {
        if (k === 1)
            return level >= 2 ? Theme.green : Theme.signalSlow
        return level >= k ? Theme.green : inactive
    }

    width: 30
    height: 12
    Accessible.role: Accessible.Indicator
    Accessible.name: level === -1 ? S.noMeasurement : S.signalOf5.arg(level)

    Row {
        // The bars rise from left to right in every language.
        LayoutMirroring.enabled: false
        anchors.centerIn: parent
        height: 12
        spacing: 1
        Repeater {
            model: 5
            Rectangle {
                required property int index
                objectName: "bar" + (index + 1)
                anchors.bottom: parent.bottom
                width: 2
                height: 4 + 2 * index
                radius: 0.5
                color: indicator.barColor(index + 1)
            }
        }
    }
}
