// A page with its own stack of sub-screens, built by route name. "/" is the
// first screen; an unknown name is an error.
import QtQuick
import QtQuick.Controls.Basic
import Corvane

StackView {
    id: navigator

    // Route name → Component.
    property var routes: ({})

    function componentFor(name) {
        const component = routes[name]
        if (!component)
            throw new Error("Invalid route: " + name)
        return component
    }
    function pushRoute(name, properties) {
        return push(componentFor(name), properties || {})
    }
    // The back request: true when a sub-screen was closed.
    function back() {
        if (depth <= 1)
            return false
        pop()
        return true
    }

    Component.onCompleted: push(componentFor("/"), {}, StackView.Immediate)
}
