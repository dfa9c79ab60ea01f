// The bar at the top of a sub-screen: the back arrow shows only when there
// is somewhere to go back to, goes back, and is reported where it is drawn
// in both layout directions.
import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Corvane

TestCase {
    id: testCase
    name: "TopBar"
    width: 500
    height: 300
    // TestCase items are hidden unless asked: these press and look.
    visible: true
    when: windowShown

    Component {
        id: page
        Item {
            property alias bar: topBar
            TopBar {
                id: topBar
                title: "A title long enough to be cut at the end of the bar, whatever the language is"
            }
        }
    }
    Component {
        id: stack
        StackView {
            width: 500
            height: 300
        }
    }
    SignalSpy {
        id: backSpy
        signalName: "back"
    }

    function makeStack(mirrored) {
        const view = createTemporaryObject(stack, testCase)
        view.LayoutMirroring.enabled = mirrored
        view.LayoutMirroring.childrenInherit = true
        view.push(page, {}, StackView.Immediate)
        return view
    }

    function test_backOnlyWithSomewhereToGo() {
        const view = makeStack(false)
        const first = view.currentItem.bar
        verify(!findChild(first, "backButton").visible)

        view.push(page, {}, StackView.Immediate)
        const second = view.currentItem.bar
        const back = findChild(second, "backButton")
        verify(back.visible)
        backSpy.target = second
        backSpy.clear()
        waitForRendering(second)
        mouseClick(back)
        compare(backSpy.count, 1)
        tryCompare(view, "depth", 1)

        // The keyboard reaches the same action.
        view.push(page, {}, StackView.Immediate)
        const third = findChild(view.currentItem.bar, "backButton")
        third.forceActiveFocus(Qt.TabFocusReason)
        keyClick(Qt.Key_Return)
        tryCompare(view, "depth", 1)
    }

    // The back button sits at the leading edge, reports the rectangle it
    // is drawn in (no transform moves it away from its box), and the title
    // after it is cut rather than drawn past the bar.
    function test_backWhereDrawn_data() {
        return [ { tag: "ltr", mirrored: false }, { tag: "rtl", mirrored: true } ]
    }
    function test_backWhereDrawn(data) {
        const view = makeStack(data.mirrored)
        view.push(page, {}, StackView.Immediate)
        const bar = view.currentItem.bar
        const back = findChild(bar, "backButton")
        waitForRendering(bar)
        const origin = back.mapToItem(bar, 0, 0)
        compare(origin.x, back.x)
        compare(origin.y, back.y)
        if (data.mirrored)
            verify(back.x > bar.width / 2, "back at the right: " + back.x)
        else
            verify(back.x < bar.width / 2, "back at the left: " + back.x)
        const title = findChild(bar, "topBarTitle")
        verify(title.truncated)
        const titleBox = title.mapToItem(bar, 0, 0)
        verify(titleBox.x >= 0 && titleBox.x + title.width <= bar.width)
        // Title and arrow do not overlap.
        if (data.mirrored)
            verify(titleBox.x + title.width <= back.x)
        else
            verify(titleBox.x >= back.x + back.width)
    }
}
