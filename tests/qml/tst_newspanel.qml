import QtQuick
import QtTest
import Launcher as App
import LauncherTest
import "TestUtil.js" as Util

Item {
    id: scene
    width: 1180
    height: 694

    Component {
        id: panelComponent
        App.NewsPanel {
            x: 30
            y: 400
        }
    }

    TestCase {
        name: "NewsPanel"
        when: windowShown

        function news(count) {
            const items = [];
            for (let i = 0; i < count; ++i) {
                items.push({
                        "category": i % 3,
                        "title": "Title " + i,
                        "desc": "Description " + i,
                        "dateUtc": new Date(Date.UTC(2024, 2, 5 + i, 10, 0))
                    });
            }
            return items;
        }

        function makePanel() {
            const panel = createTemporaryObject(panelComponent, scene);
            verify(panel);
            return panel;
        }

        // The bars, in order: the rectangles of the panel's first row.
        function bars(panel) {
            const row = panel.children[0].children[0];
            const result = [];
            for (let i = 0; i < row.children.length; ++i) {
                if (row.children[i].radius !== undefined)
                    result.push(row.children[i]);
            }
            return result;
        }

        // The rows lay out their bars on the next polish.
        function setNews(panel, items) {
            Probe.setNews(App.Backend, items);
            waitForItemPolished(panel.children[0].children[0]);
        }

        function init() {
            Probe.setNews(App.Backend, []);
        }

        function test_emptyList() {
            const panel = makePanel();
            compare(panel.currentIndex, 0);
            compare(bars(panel).length, 0);
            compare(panel.displayImage, "");
            compare(panel.displayTitle, "");
            compare(panel.displayDesc, "");
            compare(panel.displayDate, "");
            compare(panel.implicitWidth, 629);
            compare(panel.implicitHeight, 24 + 123);
        }

        // From the back end: the first item at once; five items give three
        // bars, and the fourth and fifth are reached only by code.
        function test_showsTheBackEndsNews() {
            const panel = makePanel();
            setNews(panel, news(5));
            compare(bars(panel).length, 3);
            compare(panel.displayTitle, "Title 0");
            compare(panel.displayDesc, "Description 0");
            compare(panel.displayDate, "05.03.2024");
            compare(panel.displayImage, "qrc:/images/info.jpg");
            compare(panel.implicitHeight, 5 + 24 + 123);
            panel.showNews(4);
            tryCompare(panel, "displayTitle", "Title 4");
        }

        function test_clampIndex_data() {
            return [{
                    "tag": "below",
                    "count": 3,
                    "index": -2,
                    "expected": 0
                }, {
                    "tag": "inside",
                    "count": 3,
                    "index": 1,
                    "expected": 1
                }, {
                    "tag": "above",
                    "count": 3,
                    "index": 7,
                    "expected": 2
                }, {
                    "tag": "empty",
                    "count": 0,
                    "index": 2,
                    "expected": 0
                }];
        }

        function test_clampIndex(data) {
            const panel = makePanel();
            setNews(panel, news(data.count));
            compare(panel.clampIndex(data.index), data.expected);
            compare(panel.getItem(data.index), data.count ? panel.newsModel[data.expected] : null);
        }

        // The third item shown, then the list shrinks to one: the first item
        // at once, without a fade.
        function test_shrinkingListClampsAtOnce() {
            const panel = makePanel();
            setNews(panel, news(3));
            mouseClick(bars(panel)[2]);
            tryCompare(panel, "displayTitle", "Title 2");
            tryCompare(Util.byText(panel, "Title 2").parent.parent, "opacity", 1);
            setNews(panel, news(1));
            compare(panel.currentIndex, 0);
            compare(panel.displayTitle, "Title 0");
            compare(bars(panel).length, 1);
        }

        function test_categoryImage_data() {
            return [{
                    "tag": "information",
                    "category": 0,
                    "image": "qrc:/images/info.jpg"
                }, {
                    "tag": "maintenance",
                    "category": 1,
                    "image": "qrc:/images/maintenance.jpg"
                }, {
                    "tag": "patch",
                    "category": 2,
                    "image": "qrc:/images/patch.jpg"
                }, {
                    "tag": "unknown",
                    "category": 7,
                    "image": "qrc:/images/info.jpg"
                }, {
                    "tag": "text",
                    "category": "1",
                    "image": "qrc:/images/info.jpg"
                }, {
                    "tag": "missing",
                    "category": undefined,
                    "image": "qrc:/images/info.jpg"
                }];
        }

        function test_categoryImage(data) {
            const panel = makePanel();
            compare(panel.categoryImage(data.category), data.image);
        }

        function test_formatDateOnly_data() {
            return [{
                    "tag": "date",
                    "value": new Date(Date.UTC(2024, 2, 5, 10, 0)),
                    "text": "05.03.2024"
                }, {
                    "tag": "text",
                    "value": "2024-03-05T10:00:00Z",
                    "text": "05.03.2024"
                }, {
                    "tag": "invalid date",
                    "value": new Date(NaN),
                    "text": ""
                }, {
                    "tag": "not a date",
                    "value": "soon",
                    "text": ""
                }, {
                    "tag": "empty",
                    "value": "",
                    "text": ""
                }, {
                    "tag": "null",
                    "value": null,
                    "text": ""
                }, {
                    "tag": "zero",
                    "value": 0,
                    "text": ""
                }];
        }

        function test_formatDateOnly(data) {
            const panel = makePanel();
            compare(panel.formatDateOnly(data.value), data.text);
        }

        function test_invalidDateFromTheBackEnd() {
            const panel = makePanel();
            setNews(panel, [{
                        "category": 1,
                        "title": "Maintenance",
                        "desc": "",
                        "dateUtc": new Date(NaN)
                    }]);
            compare(panel.displayTitle, "Maintenance");
            compare(panel.displayImage, "qrc:/images/maintenance.jpg");
            compare(panel.displayDate, "");
        }

        // Another bar moves the highlight at once and swaps the content while
        // it is faded out; the bar already shown does nothing.
        function test_switching() {
            const panel = makePanel();
            setNews(panel, news(3));
            const content = Util.byText(panel, "Title 0").parent.parent;
            mouseClick(bars(panel)[0]);
            verify(content.opacity === 1);
            compare(panel.displayTitle, "Title 0");
            mouseClick(bars(panel)[1]);
            compare(panel.currentIndex, 1);
            compare(bars(panel)[1].color, panel.barActiveColor);
            compare(bars(panel)[0].color, panel.barInactiveColor);
            compare(panel.displayTitle, "Title 0");
            tryCompare(panel, "displayTitle", "Title 1");
            compare(panel.displayImage, "qrc:/images/maintenance.jpg");
            tryCompare(content, "opacity", 1);
        }

        // A bar clicked after the running fade has swapped its content still
        // ends with that bar's item on screen.
        function test_clickDuringTheFade() {
            const panel = makePanel();
            setNews(panel, news(3));
            mouseClick(bars(panel)[1]);
            tryCompare(panel, "displayTitle", "Title 1");
            mouseClick(bars(panel)[2]);
            compare(panel.currentIndex, 2);
            tryCompare(panel, "displayTitle", "Title 2");
            tryCompare(Util.byText(panel, "Title 2").parent.parent, "opacity", 1);
        }

        // Server text: markup stays literal, and a long title or description
        // keeps to its lines and its column.
        function test_longServerTextsStayInside() {
            const panel = makePanel();
            const title = "<b>x</b>" + "A".repeat(2000);
            const desc = "<img src='http://127.0.0.1:1/x.png'> " + "many words ".repeat(200);
            setNews(panel, [{
                        "category": 2,
                        "title": title,
                        "desc": desc,
                        "dateUtc": new Date()
                    }]);
            const titleText = Util.byText(panel, title);
            const descText = Util.byText(panel, desc);
            compare(titleText.textFormat, Text.PlainText);
            compare(descText.textFormat, Text.PlainText);
            compare(titleText.lineCount, 2);
            compare(descText.lineCount, 3);
            verify(titleText.truncated);
            verify(descText.truncated);
            verify(titleText.contentWidth <= titleText.width);
            compare(titleText.width, 350);
            compare(panel.implicitWidth, 629);
        }
    }
}
