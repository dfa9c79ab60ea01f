// The base of every button: every way of pressing it (mouse, Return,
// Enter, Space) clicks once, and none does while it is loading or only
// shows something.
import QtQuick
import QtTest
import Corvane

TestCase {
    id: testCase
    name: "BaseButton"
    width: 300
    height: 200
    // TestCase items are hidden unless asked: these press and look.
    visible: true
    when: windowShown

    Component {
        id: button
        BaseButton {
            x: 20
            y: 20
            width: 200
            text: "Press me"
        }
    }
    SignalSpy {
        id: clickSpy
        signalName: "clicked"
    }

    function press(item, how) {
        if (how === "mouse") {
            mouseClick(item)
            return
        }
        item.forceActiveFocus(Qt.TabFocusReason)
        keyClick({ "return": Qt.Key_Return, "enter": Qt.Key_Enter, "space": Qt.Key_Space }[how])
    }

    function test_press_data() {
        const rows = []
        for (const how of ["mouse", "return", "enter", "space"]) {
            rows.push({ tag: how + " ready", how: how, props: {}, clicks: 1 })
            rows.push({ tag: how + " loading", how: how, props: { loading: true }, clicks: 0 })
            rows.push({ tag: how + " display row", how: how, props: { interactive: false, kind: BaseButton.Row }, clicks: 0 })
        }
        return rows
    }
    function test_press(data) {
        const item = createTemporaryObject(button, testCase, data.props)
        clickSpy.target = item
        clickSpy.clear()
        waitForRendering(item)
        press(item, data.how)
        compare(clickSpy.count, data.clicks)
    }

    // While loading the spinner stands where the label was; the accessible
    // name stays the label.
    function test_loadingShowsSpinner() {
        const item = createTemporaryObject(button, testCase, { loading: true })
        const busy = findChild(item, "busy")
        verify(busy.visible)
        compare(item.contentItem.opacity, 0)
        compare(item.Accessible.name, "Press me")
        item.loading = false
        verify(!busy.visible)
        compare(item.contentItem.opacity, 1)
    }

    // The focus ring shows for Tab focus only, around a pill and inside a row.
    function test_focusRing_data() {
        return [
            { tag: "pill", kind: BaseButton.Filled, outside: true },
            { tag: "row", kind: BaseButton.Row, outside: false },
        ]
    }
    function test_focusRing(data) {
        const item = createTemporaryObject(button, testCase, { kind: data.kind })
        const ring = findChild(item, "focusRing")
        verify(ring)
        verify(!ring.visible)
        item.forceActiveFocus(Qt.MouseFocusReason)
        verify(!ring.visible)
        testCase.forceActiveFocus()
        item.forceActiveFocus(Qt.TabFocusReason)
        verify(ring.visible)
        compare(ring.width > item.width, data.outside)
    }
}
