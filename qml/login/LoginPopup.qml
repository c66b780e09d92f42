import QtQuick
import QtQuick.Controls
import Launcher as App
import Launcher as Controls

// The sign-in dialog. The fields and the box mirror the login state both
// ways; the sign-in itself is the back end's, and its success closes this.
Popup {
    id: root

    width: 820
    height: 476
    anchors.centerIn: Overlay.overlay
    padding: 0
    modal: true
    closePolicy: Popup.NoAutoClose
    focus: true

    // Qt forces the dimming item to opacity 1 when the popup opens, so the
    // dimming's strength lives in the colour's alpha.
    Overlay.modal: Rectangle {
        color: "#8C000000"
    }

    enter: Transition {
        NumberAnimation {
            property: "opacity"
            from: 0.0
            to: 1.0
            duration: 120
        }
    }
    exit: Transition {
        NumberAnimation {
            property: "opacity"
            from: 1.0
            to: 0.0
            duration: 120
        }
    }

    onOpened: usernameInput.forceActiveFocus()

    Connections {
        target: App.Backend
        function onLoginSucceeded() {
            root.close();
        }
    }

    background: Rectangle {
        color: "#110d10"
        border.width: 1
        border.color: "#24232d"
    }

    component InputBox: Rectangle {
        width: 290
        height: 36
        color: "transparent"
        radius: 2
        border.width: 1
        border.color: "#424450"
    }

    component Input: TextInput {
        id: input

        property string placeholder: ""

        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        color: "#cfd3e1"
        font.pixelSize: 14
        selectedTextColor: "white"
        selectionColor: "#393f55"
        activeFocusOnTab: true

        Text {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: input.placeholder
            textFormat: Text.PlainText
            color: "#424450"
            font.pixelSize: 14
            visible: input.text.length === 0 && !input.activeFocus
        }
    }

    contentItem: Item {
        Controls.IconButton {
            id: closeButton
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 14
            anchors.rightMargin: 14
            z: 10
            source: "qrc:/images/close.png"
            iconWidth: 26
            iconHeight: 26
            onClicked: root.close()
        }

        Row {
            anchors.fill: parent

            Image {
                id: leftImage
                width: 318
                height: parent.height
                source: "qrc:/images/login-bg.jpg"
                fillMode: Image.PreserveAspectCrop
                smooth: true
                mipmap: true
            }

            Item {
                id: rightPanel
                width: parent.width - leftImage.width
                height: parent.height

                Column {
                    id: form
                    anchors.centerIn: parent
                    width: 290
                    spacing: 14

                    InputBox {
                        Input {
                            id: usernameInput
                            placeholder: "Username"
                            text: App.Backend.login.usernameInput
                            onTextChanged: App.Backend.login.usernameInput = text
                            // Only Return signs in; the keypad's Enter does nothing.
                            Keys.onReturnPressed: loginButton.clicked()
                            KeyNavigation.tab: passwordInput
                        }
                    }

                    InputBox {
                        Input {
                            id: passwordInput
                            placeholder: "Password"
                            echoMode: TextInput.Password
                            text: App.Backend.login.passwordInput
                            onTextChanged: App.Backend.login.passwordInput = text
                            Keys.onReturnPressed: loginButton.clicked()
                            KeyNavigation.tab: usernameInput
                        }
                    }

                    Item {
                        width: 1
                        height: 2
                    }

                    Controls.MyCheckbox {
                        id: keepLogged
                        text: "Keep me logged in"
                        checked: App.Backend.login.rememberMe
                        onClicked: App.Backend.login.rememberMe = !App.Backend.login.rememberMe
                    }

                    Item {
                        width: 1
                        height: 4
                    }

                    Controls.TextButton {
                        id: loginButton
                        width: 290
                        height: 36
                        text: "LOGIN"
                        fontColor: "#cfd3e1"
                        normalColor: "#393f55"
                        hoverColor: "#434a63"
                        pressedColor: "#2f3447"
                        onClicked: App.Backend.onLoginButtonClicked()
                    }

                    Item {
                        width: 290
                        height: 36

                        Controls.IconTextButton {
                            id: discordBtn
                            anchors.fill: parent
                            text: "LOGIN WITH DISCORD"
                            textColor: "white"
                            fontSize: 14
                            source: "qrc:/images/discord.png"
                            iconWidth: 18
                            iconHeight: 18
                            spacing: 10
                            cornerRadius: 2
                            onClicked: App.Backend.onLoginWithDiscordButtonClicked()

                            Rectangle {
                                anchors.fill: parent
                                z: -2
                                radius: discordBtn.cornerRadius
                                color: "#4c5bd3"
                            }
                        }
                    }

                    InputBox {
                        id: createAccount

                        Text {
                            anchors.centerIn: parent
                            text: "CREATE ACCOUNT"
                            textFormat: Text.PlainText
                            color: "#cfd3e1"
                            font.bold: true
                            font.pixelSize: 14
                        }

                        Rectangle {
                            anchors.fill: parent
                            radius: 2
                            color: "#ffffff"
                            opacity: createMouse.containsMouse ? 0.06 : 0
                            visible: opacity > 0

                            Behavior on opacity {
                                NumberAnimation {
                                    duration: 90
                                }
                            }
                        }

                        MouseArea {
                            id: createMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: App.Backend.onCreateAccountButtonClicked()
                        }
                    }
                }
            }
        }
    }
}
