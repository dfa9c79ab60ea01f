// The three text weights of the screens. Each returns { color, font } for
// a StyledText's `textStyle`; `size` is a pixel size.
pragma Singleton
import QtQuick

QtObject {
    function make(color, size, weight) {
        return {
            "color": color,
            "font": Qt.font({ "family": Theme.fontFamily, "weight": weight,
                              "pixelSize": Math.max(1, Math.round(size)) })
        }
    }
    function regular(color, size) { return make(color, size, Font.Normal) }      // 400
    function medium(color, size) { return make(color, size, Font.Medium) }       // 500
    function semiBold(color, size) { return make(color, size, Font.DemiBold) }   // 600
}
