import QtQuick

// Shows one value of a list and steps through it with an arrow on either side.
// It never changes current itself: the owner binds current to the back end and
// writes the value of selected there.
Item {
    id: root

    property var model: []
    property string current: ""
    property var displayText: function (value) {
        return value;
    }
    readonly property int currentIndex: indexIn(model, current)

    signal selected(string value)

    // Stepping from a value that is not in the list starts at its first one.
    function step(offset) {
        const count = model.length;
        if (count === 0)
            return;
        const index = currentIndex < 0 ? 0 : (currentIndex + offset + count) % count;
        selected(String(model[index]));
    }

    function indexIn(values, value) {
        for (let i = 0; i < values.length; ++i) {
            if (String(values[i]) === value)
                return i;
        }
        return -1;
    }

    implicitWidth: 150
    implicitHeight: 20

    component Arrow: Rectangle {
        id: arrow

        property string glyph: ""

        signal clicked

        width: 20
        height: 20
        radius: 2
        border.width: 1
        border.color: "#484d63"
        color: area.containsMouse ? "#2c2f40" : "#222431"

        Text {
            anchors.centerIn: parent
            text: arrow.glyph
            textFormat: Text.PlainText
            color: "#d8dde8"
            font.pixelSize: 14
        }

        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: arrow.clicked()
        }
    }

    Arrow {
        id: previous
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        glyph: "\u2039"
        onClicked: root.step(-1)
    }

    Text {
        id: label
        anchors.left: previous.right
        anchors.right: next.left
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: root.current === "" ? "" : root.displayText(root.current)
        textFormat: Text.PlainText
        color: "#d8dde8"
        font.pixelSize: 12
    }

    Arrow {
        id: next
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        glyph: "\u203A"
        onClicked: root.step(1)
    }
}
