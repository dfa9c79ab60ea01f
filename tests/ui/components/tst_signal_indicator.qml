// The latency bars: which bars are green, red, orange or grey for a level.
import QtQuick
import QtTest
import Corvane

TestCase {
    name: "SignalIndicator"
    width: 100
    height: 40
    // TestCase items are hidden unless asked: these press and look.
    visible: true
    when: windowShown

    Component {
        id: indicator
        SignalIndicator {}
    }

    function bar(item, k) {
        return findChild(item, "bar" + k)
    }

    // Per level, the colour of bars 1 … 5: g green, s slow (red), u
    // unmeasured (orange), o off (grey).
    function test_barColours_data() {
        return [
            { tag: "unmeasured", level: -1, bars: "suuuu" },
            { tag: "slowest", level: 1, bars: "soooo" },
            { tag: "two", level: 2, bars: "ggooo" },
            { tag: "four", level: 4, bars: "ggggo" },
            { tag: "fastest", level: 5, bars: "ggggg" },
        ]
    }
    function test_barColours(data) {
        const item = createTemporaryObject(indicator, this, { level: data.level })
        const expected = { g: Theme.green, s: Theme.signalSlow, u: Theme.signalUnmeasured, o: Theme.signalOff }
        for (let k = 1; k <= 5; ++k)
            compare(Qt.colorEqual(bar(item, k).color, expected[data.bars[k - 1]]), true,
                    "bar " + k + " is " + bar(item, k).color)
    }

    // The bars rise from left to right in every layout direction and stand
    // on one baseline inside the indicator.
    function test_barsRiseLeftToRight_data() {
        return [ { tag: "ltr", mirrored: false }, { tag: "rtl", mirrored: true } ]
    }
    function test_barsRiseLeftToRight(data) {
        const item = createTemporaryObject(indicator, this, { level: 3 })
        item.LayoutMirroring.enabled = data.mirrored
        item.LayoutMirroring.childrenInherit = true
        waitForRendering(item)
        for (let k = 1; k < 5; ++k) {
            const left = bar(item, k).mapToItem(item, 0, 0)
            const right = bar(item, k + 1).mapToItem(item, 0, 0)
            verify(left.x < right.x, "bar " + k + " left of bar " + (k + 1))
            verify(bar(item, k).height < bar(item, k + 1).height)
            compare(left.y + bar(item, k).height, right.y + bar(item, k + 1).height)
        }
        const last = bar(item, 5).mapToItem(item, 0, 0)
        verify(last.x + bar(item, 5).width <= item.width && last.y >= 0)
    }
}
