import QtQuick
import QtQuick.Controls
import Launcher as App
import Launcher as Controls
import Launcher as Footer
import Launcher as Header
import Launcher as Login
import Launcher as Settings

// The launcher's only window, frameless: the header serves as its title bar.
ApplicationWindow {
    id: win

    width: 1180
    height: 694
    color: "#000"
    flags: Qt.FramelessWindowHint | Qt.Window
    visible: true

    Component.onCompleted: App.Backend.onMainWindowLoaded()

    Rectangle {
        id: root
        anchors.fill: parent
        color: "#000"
        border.width: 1
        border.color: "#24232d"

        Image {
            anchors.fill: parent
            source: "qrc:/images/bg.jpg"
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
        }
    }

    Header.Header {
        id: header
        onLoginClicked: loginPopup.open()
        onSettingsClicked: settingsPopup.open()
    }

    Rectangle {
        id: middle
        anchors.top: header.bottom
        anchors.bottom: footer.top
        anchors.left: parent.left
        anchors.right: parent.right
        color: "transparent"

        Column {
            leftPadding: 40
            topPadding: 50
            spacing: 20

            Image {
                source: "qrc:/images/logo.png"
            }

            Text {
                width: 370
                text: App.Backend.logoText
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: "white"
            }

            Row {
                spacing: 7

                Controls.Tag {
                    text: App.Backend.tag1Text
                }
                Controls.Tag {
                    text: App.Backend.tag2Text
                }
                Controls.Tag {
                    text: App.Backend.tag3Text
                }
            }

            Row {
                spacing: 16

                Controls.IconTextButton {
                    source: "qrc:/images/discord.png"
                    text: "JOIN DISCORD"
                    fontSize: 16
                    spacing: 14
                    leftPadding: 10
                    rightPadding: 10
                    borderColor: "white"
                    borderWidth: 1
                    radius: 2
                    onClicked: App.Backend.onDiscordButtonClicked()
                }

                Controls.IconButton {
                    source: "qrc:/images/globe.png"
                    iconWidth: 32
                    iconHeight: 32
                    borderColor: "white"
                    borderWidth: 1
                    radius: 2
                    onClicked: App.Backend.onWebsiteButtonClicked()
                }
            }
        }

        NewsPanel {
            anchors.left: parent.left
            anchors.leftMargin: 30
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 32
        }

        Rectangle {
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.right: parent.right
            width: 56
            color: "#B2120d10"
            border.width: 1
            border.color: "#24232d"

            Rectangle {
                anchors.centerIn: parent
                width: 37
                height: 267
                color: "#1d1b22"
                radius: 5

                Column {
                    anchors.centerIn: parent
                    spacing: 17

                    Controls.SideButton {
                        iconSource: "qrc:/images/side-ranking.png"
                        tooltipText: "Ranks"
                        onClicked: App.Backend.onRankingButtonClicked()
                    }
                    Controls.SideButton {
                        iconSource: "qrc:/images/side-donate.png"
                        tooltipText: "Donate"
                        onClicked: App.Backend.onDonateButtonClicked()
                    }
                    Controls.SideButton {
                        iconSource: "qrc:/images/side-droplist.png"
                        tooltipText: "Droplist"
                        onClicked: App.Backend.onDroplistButtonClicked()
                    }
                    Controls.SideButton {
                        iconSource: "qrc:/images/side-bosses.png"
                        tooltipText: "Bosses"
                        onClicked: App.Backend.onBossesButtonClicked()
                    }
                }
            }
        }
    }

    Footer.Footer {
        id: footer
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
    }

    LangPopup {
        id: langPopup
        objectName: "langPopup"
        selectedCode: App.Backend.settings.langCode
        onApply: App.Backend.onLanguageChanged(langPopup.selectedCode)
    }

    Settings.SettingsPopup {
        id: settingsPopup
        objectName: "settingsPopup"
    }

    Login.LoginPopup {
        id: loginPopup
        objectName: "loginPopup"
    }

    ErrorPopup {
        id: errorPopup
        objectName: "errorPopup"
        visible: App.Backend.error.visible
    }

    // Declared last, so that it lies above every other popup.
    // While a sign-in runs: a card above everything, closed only by the back
    // end.
    Popup {
        id: loadingPopup
        objectName: "loadingPopup"
        parent: Overlay.overlay
        anchors.centerIn: parent
        padding: 0
        modal: true
        focus: true
        closePolicy: Popup.NoAutoClose
        visible: App.Backend.login.busy
        opacity: visible ? 1 : 0

        Behavior on opacity {
            NumberAnimation {
                duration: 120
            }
        }

        background: Item {}

        Overlay.modal: Rectangle {
            color: Qt.rgba(0, 0, 0, 0.55)
        }

        Rectangle {
            implicitWidth: 320
            implicitHeight: 110
            color: "#1d1b22"
            radius: 10
            border.width: 1
            border.color: "#2a2731"

            Row {
                anchors.centerIn: parent
                spacing: 14

                BusyIndicator {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 32
                    height: 32
                    running: true
                }

                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6

                    Text {
                        text: "Checking session..."
                        color: "white"
                        font.pixelSize: 16
                    }

                    Text {
                        text: "Please wait"
                        color: "#aeb2c7"
                        font.pixelSize: 12
                    }
                }
            }
        }
    }
}
