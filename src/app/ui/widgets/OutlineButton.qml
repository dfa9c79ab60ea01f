// A full-width white button with a grey border: the account actions.
import QtQuick
import Corvane

BaseButton {
    kind: BaseButton.Outline
    implicitHeight: Design.u(96)
}
