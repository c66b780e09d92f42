import QtQuick
import QtQuick.Controls
import Launcher as App
import Launcher as Controls

// The bar across the top of the frameless window: it moves, minimises and
// closes the window, and shows the promotion, the server status and who is
// signed in.
Rectangle {
    id: root

    signal loginClicked
    signal settingsClicked

    // Centred under the chip, 6 pixels below it; a click on the chip while
    // the menu is open only closes it.
    function toggleUserMenu() {
        if (userPopup.opened) {
            userPopup.close();
            return;
        }
        const p = userButton.mapToItem(root, userButton.width / 2, userButton.height);
        userPopup.x = p.x - userPopup.implicitWidth / 2;
        userPopup.y = p.y + 6;
        userPopup.open();
    }

    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: 54
    color: "#75120d10"
    border.width: 1
    border.color: "#24232d"

    Image {
        id: logoIcon
        anchors.left: parent.left
        anchors.leftMargin: 25
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 32
        source: "qrc:/images/logo-icon.png"
        fillMode: Image.PreserveAspectFit
    }

    // The window's title bar: a press anywhere not taken by a control above
    // moves the window.
    MouseArea {
        id: dragArea
        anchors.fill: parent
        anchors.rightMargin: 6
        acceptedButtons: Qt.LeftButton
        onPressed: win.startSystemMove()
    }

    Controls.DonationPromo {
        id: promo
    }

    Row {
        id: rightRow
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0

        Item {
            id: statusBlock
            width: statusRow.implicitWidth + 80
            height: 54

            Row {
                id: statusRow
                objectName: "statusRow"
                anchors.centerIn: parent
                spacing: 15

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: App.Backend.server.serverStatusName
                    textFormat: Text.PlainText
                    color: App.Backend.server.serverStatusColor
                }

                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 10
                    height: 10
                    radius: width / 2
                    color: App.Backend.server.serverStatusColor
                }
            }
        }

        Controls.HeaderDivider {
            id: divider
            height: root.height - 1
        }

        Item {
            id: userItem

            readonly property int freeSide: 15

            objectName: "userItem"
            width: userRow.implicitWidth + 2 * freeSide
            height: 54

            Row {
                id: userRow
                anchors.centerIn: parent
                spacing: 0

                Controls.IconTextButton {
                    id: loginButton
                    objectName: "loginButton"
                    source: "qrc:/images/login.png"
                    iconWidth: 16
                    iconHeight: 16
                    text: "Log In"
                    visible: !App.Backend.session.authenticated
                    onClicked: root.loginClicked()
                }

                Controls.UserButton {
                    id: userButton
                    objectName: "userButton"
                    // What the row leaves between the promotion label's
                    // place and the status, which must never reach over it;
                    // the same whether a promotion runs or not, so that the
                    // chip keeps its size when one starts or ends.
                    maximumWidth: root.width - (promo.x + promo.width) - (statusBlock.width - statusRow.x) - 3 * divider.width - 2 * userItem.freeSide - settingsBlock.width - windowBlock.width
                    visible: App.Backend.session.authenticated
                    onClicked: root.toggleUserMenu()
                }
            }
        }

        Controls.HeaderDivider {
            height: root.height - 1
        }

        Item {
            id: settingsBlock
            width: 81
            height: 54

            Row {
                anchors.centerIn: parent
                spacing: 3

                Controls.IconButton {
                    objectName: "settingsButton"
                    source: "qrc:/images/settings.png"
                    iconWidth: 32
                    iconHeight: 32
                    onClicked: root.settingsClicked()
                }
            }
        }

        Controls.HeaderDivider {
            height: root.height - 1
        }

        Item {
            id: windowBlock
            width: 93
            height: 54

            Row {
                anchors.centerIn: parent
                spacing: 3

                Controls.IconButton {
                    source: "qrc:/images/minimize.png"
                    iconWidth: 32
                    iconHeight: 32
                    onClicked: win.showMinimized()
                }

                Controls.IconButton {
                    source: "qrc:/images/close.png"
                    iconWidth: 32
                    iconHeight: 32
                    onClicked: win.close()
                }
            }
        }
    }

    Popup {
        id: userPopup
        objectName: "userPopup"
        modal: false
        focus: true
        // A press on the chip is its own toggle, not a press outside.
        closePolicy: userButton.hovered ? Popup.CloseOnEscape : Popup.CloseOnEscape | Popup.CloseOnPressOutside

        background: Rectangle {
            color: "#ee21232f"
            radius: 2
            border.width: 1
            border.color: "#484d63"
        }

        Column {
            padding: 0
            spacing: 4

            Controls.IconTextButton {
                objectName: "userPanelEntry"
                text: "User Panel"
                source: "qrc:/images/link.png"
                contentDirection: Qt.RightToLeft
                onClicked: {
                    App.Backend.onUserPanelClicked();
                    userPopup.close();
                }
            }

            Controls.IconTextButton {
                objectName: "donateEntry"
                text: "Donate"
                source: "qrc:/images/link.png"
                contentDirection: Qt.RightToLeft
                onClicked: {
                    App.Backend.onDonateButtonClicked();
                    userPopup.close();
                }
            }

            Controls.IconTextButton {
                objectName: "logoutEntry"
                text: "Log Out"
                source: "qrc:/images/logout.png"
                textColor: "#ff5e5e"
                contentDirection: Qt.RightToLeft
                onClicked: {
                    App.Backend.onLogoutButtonClicked();
                    userPopup.close();
                }
            }
        }
    }
}
