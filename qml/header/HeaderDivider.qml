import QtQuick
import QtQuick.Window

// A vertical hair line, one physical pixel wide at every display scale; its
// owner sets the height.
Rectangle {
    id: d

    readonly property real px: 1.0 / Screen.devicePixelRatio

    width: px
    color: "#545454"
    antialiasing: false
}
