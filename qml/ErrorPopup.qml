import QtQuick
import QtQuick.Controls
import Launcher as App
import Launcher as Controls

// The one error the back end holds. Its owner binds visible to the error
// state; OK quits on a fatal error and dismisses any other.
Popup {
    id: root

    width: 310
    height: 170
    anchors.centerIn: Overlay.overlay
    padding: 0
    modal: true
    closePolicy: Popup.NoAutoClose
    focus: true

    background: Rectangle {
        color: "#0f0f12"
        border.width: 1
        border.color: "#2a2a33"
    }

    contentItem: Item {
        Rectangle {
            id: messagePanel
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 112
            color: "#101015"
            border.width: 1
            border.color: "#2a2a33"

            // The message comes from the server: plain text only, and cut to
            // the panel rather than running over the button.
            Text {
                id: message
                anchors.centerIn: parent
                width: parent.width - 24
                height: parent.height - 12
                text: App.Backend.error.message
                textFormat: Text.PlainText
                color: "#cfd3e1"
                font.pixelSize: 13
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
        }

        Rectangle {
            id: buttonPanel
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: messagePanel.bottom
            anchors.bottom: parent.bottom
            color: "#0b0b0e"
            border.width: 1
            border.color: "#2a2a33"

            Controls.TextButton {
                id: okButton
                anchors.centerIn: parent
                width: 70
                height: 26
                text: "OK"
                fontColor: "#ffffff"
                normalColor: "#b43a12"
                hoverColor: "#c84716"
                pressedColor: "#9c2f0d"
                onClicked: {
                    if (App.Backend.error.fatal) {
                        App.Backend.quitApplication();
                        return;
                    }
                    App.Backend.error.clear();
                    root.close();
                }
            }
        }
    }
}
