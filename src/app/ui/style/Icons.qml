// Code points of the Material Icons font (filled style) that the screens use.
pragma Singleton
import QtQuick

QtObject {
    readonly property string home: "\ue88a"
    readonly property string manageAccounts: "\uf02e"
    readonly property string share: "\ue80d"
    readonly property string message: "\ue0c9"
    readonly property string settings: "\ue8b8"
    readonly property string dashboard: "\ue871"
    readonly property string arrowForward: "\ue5c8"
    readonly property string arrowLeft: "\ue5c4"
    readonly property string arrowBack: "\ue2ea"
    readonly property string chevronRight: "\ue5cc"
    readonly property string close: "\ue5cd"
    readonly property string minimize: "\ue931"
    readonly property string refresh: "\ue5d5"
    readonly property string copy: "\ue14d"
    readonly property string check: "\ue5ca"
    readonly property string arrowUpward: "\ue5d8"
    readonly property string arrowDownward: "\ue5db"
    readonly property string deleteIcon: "\ue872"
}
