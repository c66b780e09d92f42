import QtQuick
import Launcher as App

// The latest news, one item at a time: a bar per item above a picture and the
// item's texts. The texts show the panel's own copy of the item, so that a
// switch can swap them while the content is faded out.
Item {
    id: root

    property var newsModel: App.Backend.server.news
    property int currentIndex: 0

    property string infoImage: "qrc:/images/info.jpg"
    property string maintenanceImage: "qrc:/images/maintenance.jpg"
    property string patchImage: "qrc:/images/patch.jpg"

    property color titleColor: "#edf2fb"
    property color textColor: "#868384"
    property color dateColor: "#484848"
    property color barActiveColor: "#c54219"
    property color barInactiveColor: "#2a2e3e"

    property int imageTextSpacing: 30
    property int barsToBlockSpacing: 24
    property int previewWidth: 249
    property int previewHeight: 123
    property int barHeight: 5
    property int barWidth: 48
    property int barSpacing: 10

    property string displayImage: ""
    property string displayTitle: ""
    property string displayDesc: ""
    property string displayDate: ""

    // The index whose item the display properties hold; a bar clicked after a
    // fade has swapped its content gets a fade of its own.
    property int shownIndex: -1

    function clampIndex(i) {
        const count = newsModel ? newsModel.length : 0;
        if (count === 0)
            return 0;
        return Math.max(0, Math.min(i, count - 1));
    }

    function getItem(index) {
        const count = newsModel ? newsModel.length : 0;
        if (count === 0)
            return null;
        return newsModel[clampIndex(index)];
    }

    function categoryImage(categoryValue) {
        if (categoryValue === 1)
            return maintenanceImage;
        if (categoryValue === 2)
            return patchImage;
        return infoImage;
    }

    function formatDateOnly(v) {
        if (!v)
            return "";
        const date = v instanceof Date ? v : new Date(v);
        if (isNaN(date.getTime()))
            return "";
        return Qt.formatDate(date, "dd.MM.yyyy");
    }

    function applyCurrentNews() {
        const item = getItem(currentIndex);
        shownIndex = item ? currentIndex : -1;
        if (!item) {
            displayImage = "";
            displayTitle = "";
            displayDesc = "";
            displayDate = "";
            return;
        }
        displayImage = categoryImage(item.category);
        displayTitle = item.title;
        displayDesc = item.desc;
        displayDate = formatDateOnly(item.dateUtc);
    }

    function showNews(index) {
        const target = clampIndex(index);
        if (target === currentIndex && contentBlock.opacity === 1)
            return;
        currentIndex = target;
        if (!fadeAnimation.running)
            fadeAnimation.start();
    }

    implicitWidth: previewWidth + imageTextSpacing + 350
    implicitHeight: barsRow.implicitHeight + barsToBlockSpacing + Math.max(previewHeight, textColumn.implicitHeight)

    onNewsModelChanged: {
        currentIndex = clampIndex(currentIndex);
        applyCurrentNews();
    }
    Component.onCompleted: applyCurrentNews()

    SequentialAnimation {
        id: fadeAnimation

        NumberAnimation {
            target: contentBlock
            property: "opacity"
            to: 0.0
            duration: 120
        }
        ScriptAction {
            script: root.applyCurrentNews()
        }
        NumberAnimation {
            target: contentBlock
            property: "opacity"
            to: 1.0
            duration: 180
        }

        onFinished: {
            if (root.shownIndex !== root.currentIndex && root.getItem(root.currentIndex))
                start();
        }
    }

    Column {
        anchors.fill: parent

        Row {
            id: barsRow
            spacing: root.barSpacing

            Repeater {
                model: Math.min(3, root.newsModel ? root.newsModel.length : 0)

                Rectangle {
                    required property int index

                    width: root.barWidth
                    height: root.barHeight
                    radius: root.barHeight / 2
                    color: index === root.currentIndex ? root.barActiveColor : root.barInactiveColor

                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.showNews(parent.index)
                    }
                }
            }
        }

        Item {
            width: 1
            height: root.barsToBlockSpacing
        }

        Row {
            id: contentBlock
            width: parent.width
            spacing: root.imageTextSpacing
            opacity: 1

            Rectangle {
                width: root.previewWidth
                height: root.previewHeight
                color: "transparent"
                clip: true

                Image {
                    anchors.fill: parent
                    source: root.displayImage
                    fillMode: Image.PreserveAspectCrop
                    smooth: true
                    mipmap: true
                    asynchronous: true
                }
            }

            // The texts come from the server: plain text only, and a word
            // too long for a line is broken rather than run past the column.
            Column {
                id: textColumn
                width: Math.max(0, contentBlock.width - root.previewWidth - root.imageTextSpacing)
                spacing: 10

                Text {
                    id: titleText
                    width: parent.width
                    text: root.displayTitle
                    textFormat: Text.PlainText
                    color: root.titleColor
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }

                Text {
                    id: descText
                    width: parent.width
                    text: root.displayDesc
                    textFormat: Text.PlainText
                    color: root.textColor
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }

                Text {
                    id: dateText
                    width: parent.width
                    text: root.displayDate
                    textFormat: Text.PlainText
                    color: root.dateColor
                    font.pixelSize: 13
                    elide: Text.ElideRight
                }
            }
        }
    }
}
