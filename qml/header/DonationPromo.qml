import QtQuick
import Launcher as App

// The running donation promotion; a click opens the donation page.
Rectangle {
    id: root

    objectName: "donationPromo"
    x: 140
    anchors.verticalCenter: parent.verticalCenter
    width: 360
    height: 32
    radius: 1
    border.width: 1
    color: mouse.pressed ? "#5f6426" : mouse.containsMouse ? "#7e8431" : "#6f742f"
    border.color: mouse.pressed ? "#8a8f3a" : mouse.containsMouse ? "#d6dc8f" : "#c4ca7c"
    visible: App.Backend.server.promoAvailable

    // Elided within the label, so that a long text never runs over the
    // server status beside it.
    Text {
        id: label
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: App.Backend.server.promoText
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: "white"
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: App.Backend.onDonationPromoClicked()
    }
}
