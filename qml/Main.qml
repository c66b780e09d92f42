import QtQuick
import QtQuick.Controls
import Launcher as App

ApplicationWindow {
    id: window
    width: 1180
    height: 694
    visible: true
    flags: Qt.Window | Qt.FramelessWindowHint
    color: "#000000"

    Component.onCompleted: App.Backend.onMainWindowLoaded()
}
