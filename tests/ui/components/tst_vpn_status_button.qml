// The connect button for each status: its label, colour and spinner, and
// a label that is never cut.
import QtQuick
import QtTest
import Corvane

TestCase {
    id: testCase
    name: "VpnStatusButton"
    width: 500
    height: 200
    // TestCase items are hidden unless asked: these press and look.
    visible: true
    when: windowShown

    Component {
        id: button
        VpnStatusButton {}
    }

    // Status values as the core client numbers them.
    readonly property int connecting: 1
    readonly property int connected: 2
    readonly property int disconnected: 4
    readonly property int connectError: 5

    function test_status_data() {
        return [
            { tag: "disconnected", status: disconnected, label: "Start Connect", red: false, spinner: false },
            { tag: "connecting", status: connecting, label: "Connecting", red: false, spinner: true },
            { tag: "connected", status: connected, label: "Stop Connect", red: true, spinner: false },
            { tag: "failed", status: connectError, label: "Start Connect", red: false, spinner: false },
        ]
    }
    function test_status(data) {
        const item = createTemporaryObject(button, testCase, { status: data.status })
        const label = findChild(item, "vpnStatusLabel")
        compare(label.text, data.label)
        compare(item.Accessible.name, data.label)
        compare(findChild(item, "vpnStatusSpinner").visible, data.spinner)
        const face = findChild(item, "vpnStatusButtonFace")
        tryVerify(() => Qt.colorEqual(face.color, data.red ? Theme.red : Theme.green))
        waitForRendering(item)
        verify(!label.truncated)
        verify(label.width <= item.width)
    }

    // A status change fades the colour to the new one.
    function test_colourFollowsStatus() {
        const item = createTemporaryObject(button, testCase, { status: disconnected })
        const face = findChild(item, "vpnStatusButtonFace")
        tryVerify(() => Qt.colorEqual(face.color, Theme.green))
        item.status = connected
        tryVerify(() => Qt.colorEqual(face.color, Theme.red))
        item.status = disconnected
        tryVerify(() => Qt.colorEqual(face.color, Theme.green))
    }
}
