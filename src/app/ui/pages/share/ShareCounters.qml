// The two referral counters side by side with a thin line between them:
// friends referred and the bonus obtained.
import QtQuick
import Corvane

Rectangle {
    id: counters

    property string referred
    property string bonus

    implicitHeight: Design.u(150)
    radius: Design.u(24)
    color: Theme.lightGrey

    Row {
        anchors.fill: parent
        Counter {
            objectName: "referredCounter"
            width: (counters.width - 1) / 2
            value: counters.referred
            label: S.successfullyReferred
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 1
            height: counters.height * 0.5
            color: Theme.black12
        }
        Counter {
            objectName: "bonusCounter"
            width: (counters.width - 1) / 2
            value: counters.bonus
            label: S.bonusObtained
        }
    }

    component Counter: Column {
        property string value
        property string label

        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        spacing: Design.u(6)
        Accessible.role: Accessible.StaticText
        Accessible.name: label + ": " + value
        StyledText {
            width: parent.width
            text: parent.value
            textStyle: MyTextStyle.semiBold(Theme.green, TypeScale.heading)
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            Accessible.ignored: true
        }
        StyledText {
            width: parent.width
            leftPadding: Design.u(10)
            rightPadding: Design.u(10)
            text: parent.label
            textStyle: MyTextStyle.regular(Theme.black54, TypeScale.caption)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Accessible.ignored: true
        }
    }
}
