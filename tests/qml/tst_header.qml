import QtQuick
import QtTest
import Launcher as App
import Launcher as Header
import LauncherTest

Item {
    id: scene
    width: 1180
    height: 300

    Component {
        id: headerComponent
        Header.Header {}
    }
    Component {
        id: reference
        Text {}
    }
    Component {
        id: spyComponent
        SignalSpy {}
    }

    // The main window as the header reaches it: only the drag area's call.
    QtObject {
        id: win

        property int moves: 0

        function startSystemMove() {
            moves += 1;
        }
    }

    TestCase {
        name: "Header"
        when: windowShown

        property var header

        function init() {
            Probe.setSession(App.Backend, {});
            Probe.setServerStatus(App.Backend, 1);
            Probe.setPromotion(App.Backend, 0, -60);
            Probe.clearCalls(App.Backend);
            win.moves = 0;
            header = createTemporaryObject(headerComponent, scene);
            verify(header);
        }

        function part(name) {
            const item = findChild(header, name);
            verify(item, name);
            return item;
        }

        function signIn(fields) {
            Probe.setSession(App.Backend, Object.assign({
                    "authenticated": true,
                    "userName": "player",
                    "vornPoints": 1234567,
                    "donatePoints": 42
                }, fields));
        }

        function test_signedOutShowsLogIn() {
            const login = part("loginButton");
            verify(login.visible);
            verify(!part("userButton").visible);
            const block = part("userItem");
            tryVerify(() => block.width === login.width + 30);
            const spy = createTemporaryObject(spyComponent, scene, {
                "target": header,
                "signalName": "loginClicked"
            });
            mouseClick(login);
            compare(spy.count, 1);
        }

        function test_signedInShowsTheChip() {
            signIn({
                "faction": 1
            });
            const chip = part("userButton");
            verify(chip.visible);
            verify(!part("loginButton").visible);
            const block = part("userItem");
            tryVerify(() => block.width === chip.width + 30 && chip.width > 100);
            compare(findChild(chip, "name").text, "player");
            compare(findChild(chip, "vornPoints").text, "1234567");
            compare(findChild(chip, "donatePoints").text, "42");
            compare(String(findChild(chip, "icon").source), "qrc:/images/uof.png");
        }

        function test_emblem_data() {
            return [{
                    "tag": "aol",
                    "faction": 0,
                    "source": "qrc:/images/aol.png"
                }, {
                    "tag": "uof",
                    "faction": 1,
                    "source": "qrc:/images/uof.png"
                }, {
                    "tag": "none",
                    "faction": 2,
                    "source": ""
                }];
        }

        function test_emblem(data) {
            signIn({
                "faction": data.faction
            });
            const icon = findChild(part("userButton"), "icon");
            compare(String(icon.source), data.source);
            compare(icon.width, 26);
            compare(icon.height, 26);
        }

        function test_userNameShowsMarkupAsText() {
            const markup = "<b>x</b><img src=\"http://127.0.0.1:9/x.png\">";
            signIn({
                "userName": markup
            });
            const plain = createTemporaryObject(reference, scene, {
                "text": markup,
                "textFormat": Text.PlainText
            });
            const chip = part("userButton");
            compare(findChild(chip, "name").implicitWidth, plain.implicitWidth);
            compare(findChild(chip, "nameTip").contentItem.textFormat, Text.PlainText);
        }

        function test_userMenu() {
            signIn({});
            const chip = part("userButton");
            const menu = part("userPopup");
            mouseClick(chip);
            tryVerify(() => menu.opened);
            const bottom = chip.mapToItem(header, chip.width / 2, chip.height);
            compare(menu.y, bottom.y + 6);
            compare(menu.x, bottom.x - menu.implicitWidth / 2);
            mouseClick(chip);
            tryVerify(() => !menu.visible);
            mouseClick(chip);
            tryVerify(() => menu.opened);
            keyClick(Qt.Key_Escape);
            tryVerify(() => !menu.visible);
        }

        function test_menuEntries_data() {
            return [{
                    "tag": "user panel",
                    "entry": "userPanelEntry",
                    "call": "onUserPanelClicked"
                }, {
                    "tag": "donate",
                    "entry": "donateEntry",
                    "call": "onDonateButtonClicked"
                }, {
                    "tag": "log out",
                    "entry": "logoutEntry",
                    "call": "onLogoutButtonClicked"
                }];
        }

        function test_menuEntries(data) {
            signIn({});
            const menu = part("userPopup");
            mouseClick(part("userButton"));
            tryVerify(() => menu.opened);
            const entry = findChild(menu.contentItem, data.entry);
            verify(entry);
            mouseClick(entry);
            compare(Probe.calls(App.Backend), [data.call]);
            tryVerify(() => !menu.visible);
        }

        function test_promotion() {
            const promo = part("donationPromo");
            verify(!promo.visible);
            Probe.setPromotion(App.Backend, 25, 3 * 3600 + 60);
            verify(promo.visible);
            compare(promo.x, 140);
            compare(promo.width, 360);
            compare(promo.children[0].text, "DONATION PROMO +25% (3h left)");
            mouseClick(promo);
            compare(Probe.calls(App.Backend), ["onDonationPromoClicked"]);
        }

        function test_statusFollowsTheServer() {
            const row = part("statusRow");
            compare(row.children[0].text, "ONLINE");
            compare(row.children[1].color, App.Backend.server.serverStatusColor);
            Probe.setServerStatus(App.Backend, 2);
            compare(row.children[0].text, "MAINTENANCE");
            compare(row.children[0].color, App.Backend.server.serverStatusColor);
            compare(row.children[1].color, App.Backend.server.serverStatusColor);
        }

        function test_settingsButton() {
            const spy = createTemporaryObject(spyComponent, scene, {
                "target": header,
                "signalName": "settingsClicked"
            });
            mouseClick(part("settingsButton"));
            compare(spy.count, 1);
        }

        // Where an item lies in the header, left to right.
        function span(item) {
            const left = item.mapToItem(header, 0, 0).x;
            return {
                "left": left,
                "right": left + item.width
            };
        }

        function test_crowdedHeader_data() {
            const longName = "Sir_Lancelot_77_".repeat(5);
            return [{
                    "tag": "long name, largest balances",
                    "userName": longName,
                    "vornPoints": 2147483647,
                    "donatePoints": 2147483647,
                    "elided": true
                }, {
                    "tag": "long name, small balances",
                    "userName": longName,
                    "vornPoints": 0,
                    "donatePoints": 7,
                    "elided": true
                }, {
                    "tag": "realistic account",
                    "userName": "Sir_Lancelot_77",
                    "vornPoints": 1250000,
                    "donatePoints": 45000,
                    "elided": true
                }, {
                    "tag": "short name, largest balances",
                    "userName": "Sir_Lancelot_77",
                    "vornPoints": 2147483647,
                    "donatePoints": 2147483647,
                    "elided": true
                }, {
                    "tag": "short name that fits",
                    "userName": "player",
                    "vornPoints": 1250000,
                    "donatePoints": 45000,
                    "elided": false
                }];
        }

        // The widest status and a running promotion: the user block gives way
        // before anything overlaps, and the pointer still reaches the
        // promotion and the drag area.
        function test_crowdedHeader(data) {
            Probe.setServerStatus(App.Backend, 2);
            Probe.setPromotion(App.Backend, 25, 3 * 3600 + 60);
            signIn({
                "userName": data.userName,
                "vornPoints": data.vornPoints,
                "donatePoints": data.donatePoints,
                "faction": 0
            });
            const promo = part("donationPromo");
            const status = part("statusRow");
            const chip = part("userButton");
            const name = findChild(chip, "name");
            const settings = part("settingsButton").parent.parent;
            waitForRendering(header);

            compare(status.children[0].text, "MAINTENANCE");
            compare(span(promo).left, 140);
            compare(span(promo).right, 500);
            verify(span(status).left >= span(promo).right, "status at " + span(status).left);
            const divider = 1 / Screen.devicePixelRatio;
            fuzzyCompare(span(settings).left - divider - span(chip).right, 15, 0.001);
            compare(chip.width, chip.implicitWidth);
            compare(findChild(chip, "vornPoints").text, String(data.vornPoints));
            compare(findChild(chip, "donatePoints").text, String(data.donatePoints));
            compare(name.truncated, data.elided);
            verify(span(name).right <= span(findChild(chip, "vornPoints")).left);

            const tip = findChild(chip, "nameTip");
            compare(tip.text, data.userName);
            mouseMove(chip, chip.width / 2, chip.height / 2);
            if (data.elided) {
                tryVerify(() => tip.opened);
                // The menu opens where the tip stands.
                mouseClick(chip);
                tryVerify(() => part("userPopup").opened);
                verify(!tip.visible);
                keyClick(Qt.Key_Escape);
                tryVerify(() => !part("userPopup").visible);
            } else {
                wait(tip.delay + 100);
                verify(!tip.visible);
            }

            for (const x of [1, promo.width / 2, promo.width - 1]) {
                mouseMove(promo, x, promo.height / 2);
                verify(Qt.colorEqual(promo.color, "#7e8431"), "promotion not hovered at " + x);
            }
            mouseClick(promo, promo.width - 1, promo.height / 2);
            compare(Probe.calls(App.Backend), ["onDonationPromoClicked"]);
            compare(win.moves, 0);

            // The logo, the space between it and the promotion, the status.
            mousePress(header, 30, header.height / 2);
            mouseRelease(header, 30, header.height / 2);
            mousePress(header, 120, header.height / 2);
            mouseRelease(header, 120, header.height / 2);
            mousePress(status, 1, status.height / 2);
            mouseRelease(status, 1, status.height / 2);
            compare(win.moves, 3);
        }
    }
}
