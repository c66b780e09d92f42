import QtQuick
import QtQuick.Layouts
import Launcher as App
import Launcher as Controls

// The bar along the bottom: the language, the running update and PLAY.
Rectangle {
    id: root

    // Opens the window's language list just above the button, with the
    // language in force marked.
    function openLanguagePopup() {
        langPopup.selectedCode = App.Backend.settings.langCode;
        const p = langButton.mapToItem(langPopup.parent, 0, 0);
        langPopup.x = p.x;
        langPopup.y = p.y - langPopup.height - 6;
        langPopup.open();
    }

    height: 70
    color: "#B2120d10"
    border.width: 1
    border.color: "#24232d"

    Row {
        anchors.verticalCenter: parent.verticalCenter
        padding: 50
        spacing: 16

        Controls.IconTextButton {
            id: langButton
            objectName: "langButton"
            text: "Language"
            textColor: "#808497"
            borderColor: "#aeb2c7"
            borderWidth: 1
            cornerRadius: 1
            iconWidth: 0
            iconHeight: 0
            leftPadding: 10
            rightPadding: 10
            onClicked: root.openLanguagePopup()
        }

        Image {
            objectName: "flag"
            anchors.verticalCenter: parent.verticalCenter
            source: App.Backend.settings.langFilename
        }
    }

    Rectangle {
        id: rootRight
        objectName: "rootRight"
        anchors.right: parent.right
        width: 670
        height: parent.height
        color: "transparent"
        visible: App.Backend.patch.busy

        Column {
            id: progressColumn
            objectName: "progressColumn"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: 360
            spacing: 5

            RowLayout {
                width: 360
                spacing: 8

                Text {
                    objectName: "actionLabel"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    text: App.Backend.patch.actionLabel
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: "white"
                }

                Text {
                    objectName: "progressLabel"
                    Layout.alignment: Qt.AlignVCenter
                    Layout.minimumWidth: implicitWidth
                    horizontalAlignment: Text.AlignRight
                    text: App.Backend.patch.progressLabel
                    textFormat: Text.PlainText
                    color: "white"
                }
            }

            Rectangle {
                id: barBg
                objectName: "barBg"
                width: 360
                height: 8
                color: "#383e54"
                clip: true

                Rectangle {
                    objectName: "barFill"
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: App.Backend.patch.progress * barBg.width
                    color: "#c54219"
                }
            }

            Text {
                objectName: "bottomLabel"
                width: 360
                text: App.Backend.patch.bottomLabel
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: "white"
            }
        }
    }

    Controls.TextButton {
        objectName: "playButton"
        anchors.right: parent.right
        anchors.rightMargin: 66
        anchors.verticalCenter: parent.verticalCenter
        width: 184
        height: 42
        fontSize: 16
        enabled: App.Backend.app.canPlay
        text: App.Backend.app.canPlay ? "PLAY" : App.Backend.app.playDisabledReason
        onClicked: App.Backend.onPlayButtonClicked()
    }
}
