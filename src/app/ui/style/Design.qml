// Design units: the screens are drawn for a 980-wide design, so a size
// marked "scaled" is Design.u(n) = n × window width / 980. The root keeps
// `width` current. (Not called Scale: that would hide Qt Quick's Scale
// transform in every file.)
pragma Singleton
import QtQuick

QtObject {
    property real width: 500
    readonly property real factor: width / 980

    function u(n) {
        return n * factor
    }
}
