import QtQuick
import QtQuick.Controls
import Launcher as App
import Launcher as Controls

// The signed-in player's chip: name, the two balances and the faction emblem.
Rectangle {
    id: root

    property real cornerRadius: 6
    // In place of the item's own flag: a disabled chip still shows but takes
    // no pointer input.
    property bool enabled: true
    property real hoverBgOpacity: 0.10
    property real pressBgOpacity: 0.16
    property int paddingX: 10
    // The widest the chip may grow; beyond it the name gives way, elided,
    // and the balances and the emblem keep their full size.
    property real maximumWidth: Infinity
    readonly property bool hovered: mouse.containsMouse
    readonly property bool pressed: mouse.pressed

    signal clicked

    implicitWidth: contentRow.implicitWidth + 2 * paddingX
    implicitHeight: 32
    color: "transparent"
    radius: cornerRadius

    Rectangle {
        id: veil
        anchors.fill: parent
        radius: root.cornerRadius
        color: "#FFFFFF"
        opacity: !root.enabled ? 0 : root.pressed ? root.pressBgOpacity : root.hovered ? root.hoverBgOpacity : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: 90
            }
        }
    }

    Row {
        id: contentRow

        // Everything in the row but the name, the gaps included.
        readonly property real widthBesideName: {
            let width = spacing * (children.length - 1);
            for (let i = 0; i < children.length; ++i) {
                if (children[i] !== name)
                    width += children[i].width;
            }
            return width;
        }

        anchors.centerIn: parent
        spacing: 6

        Text {
            id: name
            objectName: "name"
            anchors.verticalCenter: parent.verticalCenter
            // Whole pixels, so that the chip never ends a fraction past its
            // maximum.
            width: Math.max(0, Math.min(implicitWidth, Math.floor(root.maximumWidth - 2 * root.paddingX - contentRow.widthBesideName)))
            text: App.Backend.session.userName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "white"
        }

        Controls.Separator {
            width: 10
            anchors.verticalCenter: parent.verticalCenter
        }

        Image {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/images/vp.png"
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
        }

        Text {
            id: vornPoints
            objectName: "vornPoints"
            anchors.verticalCenter: parent.verticalCenter
            text: String(App.Backend.session.vornPoints)
            textFormat: Text.PlainText
            color: "white"
        }

        Controls.Separator {
            width: 10
            anchors.verticalCenter: parent.verticalCenter
        }

        Image {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            source: "qrc:/images/dp.png"
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
        }

        Text {
            id: donatePoints
            objectName: "donatePoints"
            anchors.verticalCenter: parent.verticalCenter
            text: String(App.Backend.session.donatePoints)
            textFormat: Text.PlainText
            color: "white"
        }

        Controls.Separator {
            width: 10
            anchors.verticalCenter: parent.verticalCenter
        }

        // Keeps its slot when the player has no faction.
        Image {
            id: icon
            objectName: "icon"
            width: 26
            height: 26
            anchors.verticalCenter: parent.verticalCenter
            source: App.Backend.session.isAol ? "qrc:/images/aol.png" : App.Backend.session.isUof ? "qrc:/images/uof.png" : ""
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: root.enabled
        hoverEnabled: true
        cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onPressed: nameTip.dismissed = true
        onExited: nameTip.dismissed = false
        onClicked: root.clicked()
    }

    // The style's own tool tip, but plain text: a name is the player's to
    // choose and must not load pictures or links as markup would.
    ToolTip {
        id: nameTip

        // No room above the chip, so the tip drops below it, where a click
        // opens the user menu: a press puts the tip away until the pointer
        // comes back.
        property bool dismissed: false

        objectName: "nameTip"
        visible: root.hovered && !dismissed && name.truncated
        delay: 300
        text: App.Backend.session.userName

        contentItem: Text {
            text: nameTip.text
            textFormat: Text.PlainText
            font: nameTip.font
            wrapMode: Text.Wrap
            color: nameTip.palette.toolTipText
        }
    }
}
