import QtQuick
import QtTest
import Launcher as App
import Launcher as Footer
import LauncherTest

Item {
    id: scene
    width: 1180
    height: 200

    Component {
        id: footerComponent
        Footer.Footer {
            width: 1180
        }
    }
    Component {
        id: reference
        Text {}
    }

    TestCase {
        name: "Footer"
        when: windowShown

        property var footer

        function init() {
            Probe.setPatch(App.Backend, {
                "busy": false,
                "completed": false,
                "progress": 0,
                "actionLabel": " ",
                "progressLabel": " ",
                "bottomLabel": ""
            });
            Probe.setSession(App.Backend, {});
            Probe.setServerStatus(App.Backend, 0);
            App.Backend.error.clear();
            Probe.clearCalls(App.Backend);
            footer = createTemporaryObject(footerComponent, scene);
            verify(footer);
        }

        function part(name) {
            const item = findChild(footer, name);
            verify(item, name);
            return item;
        }

        function signIn() {
            Probe.setSession(App.Backend, {
                "authenticated": true,
                "userName": "player",
                "ip": "127.0.0.1",
                "token": "t"
            });
        }

        function test_playFollowsTheGate_data() {
            return [{
                    "tag": "before the update",
                    "patch": {},
                    "signedIn": false,
                    "server": 1,
                    "text": "Update required"
                }, {
                    "tag": "while updating",
                    "patch": {
                        "busy": true
                    },
                    "signedIn": true,
                    "server": 1,
                    "text": "Updating..."
                }, {
                    "tag": "signed out",
                    "patch": {
                        "completed": true
                    },
                    "signedIn": false,
                    "server": 1,
                    "text": "Login required"
                }, {
                    "tag": "maintenance",
                    "patch": {
                        "completed": true
                    },
                    "signedIn": true,
                    "server": 2,
                    "text": "MAINTENANCE"
                }, {
                    "tag": "offline",
                    "patch": {
                        "completed": true
                    },
                    "signedIn": true,
                    "server": 0,
                    "text": "SERVER OFFLINE"
                }, {
                    "tag": "ready",
                    "patch": {
                        "completed": true
                    },
                    "signedIn": true,
                    "server": 1,
                    "text": "PLAY"
                }];
        }

        // The caption and the enabled flag come from the gate; only an
        // enabled button reaches the back end, once per click.
        function test_playFollowsTheGate(data) {
            Probe.setPatch(App.Backend, data.patch);
            if (data.signedIn)
                signIn();
            Probe.setServerStatus(App.Backend, data.server);
            const play = part("playButton");
            compare(play.text, data.text);
            compare(play.enabled, data.text === "PLAY");
            mouseClick(play);
            compare(Probe.calls(App.Backend), data.text === "PLAY" ? ["onPlayButtonClicked"] : []);
        }

        function test_fatalErrorNamesItself() {
            Probe.setPatch(App.Backend, {
                "completed": true
            });
            signIn();
            Probe.setServerStatus(App.Backend, 1);
            App.Backend.error.showError("broken", true);
            compare(part("playButton").text, "Fatal error");
            compare(part("playButton").enabled, false);
        }

        function test_progressFill_data() {
            return [{
                    "tag": "empty",
                    "progress": 0,
                    "width": 0
                }, {
                    "tag": "half",
                    "progress": 0.5,
                    "width": 180
                }, {
                    "tag": "full",
                    "progress": 1,
                    "width": 360
                }];
        }

        function test_progressFill(data) {
            Probe.setPatch(App.Backend, {
                "busy": true,
                "progress": data.progress
            });
            verify(part("rootRight").visible);
            compare(part("barBg").width, 360);
            compare(part("barBg").height, 8);
            compare(part("barFill").width, data.width);
            compare(part("barFill").height, 8);
        }

        function test_progressAreaOnlyWhileBusy() {
            Probe.setPatch(App.Backend, {
                "busy": true,
                "actionLabel": "Downloading"
            });
            verify(part("rootRight").visible);
            Probe.setPatch(App.Backend, {
                "busy": false
            });
            verify(!part("rootRight").visible);
        }

        function test_longLabelsElide() {
            const longText = "Checking game files and more game files ".repeat(4);
            Probe.setPatch(App.Backend, {
                "busy": true,
                "actionLabel": longText,
                "progressLabel": "12.5 MB / 2000.0 MB",
                "bottomLabel": longText
            });
            const progress = part("progressLabel");
            tryVerify(() => progress.width >= progress.implicitWidth && progress.width > 50);
            verify(part("actionLabel").truncated);
            verify(!progress.truncated);
            verify(part("bottomLabel").truncated);
            compare(part("bottomLabel").width, 360);
        }

        // A server text with markup shows as the characters it holds.
        function test_labelsShowMarkupAsText() {
            const markup = "<b>big</b><img src=\"http://127.0.0.1:9/x.png\">";
            Probe.setPatch(App.Backend, {
                "busy": true,
                "actionLabel": markup,
                "bottomLabel": markup
            });
            const plain = createTemporaryObject(reference, scene, {
                "text": markup,
                "textFormat": Text.PlainText
            });
            const rich = createTemporaryObject(reference, scene, {
                "text": markup,
                "textFormat": Text.RichText
            });
            verify(plain.implicitWidth > rich.implicitWidth);
            compare(part("bottomLabel").implicitWidth, plain.implicitWidth);
        }

        function test_layout() {
            compare(footer.height, 70);
            const button = part("langButton");
            const buttonPos = button.mapToItem(footer, 0, 0);
            compare(buttonPos.x, 50);
            compare(buttonPos.y + button.height / 2, 35);
            const play = part("playButton");
            compare(play.mapToItem(footer, 0, 0).x, 930);
            compare(play.width, 184);
            compare(play.height, 42);
            compare(part("progressColumn").mapToItem(footer, 0, 0).x, 510);
        }

        function test_flagFollowsTheLanguage() {
            compare(part("flag").source, Qt.resolvedUrl(App.Backend.settings.langFilename));
            App.Backend.settings.langCode = "DE";
            compare(String(part("flag").source), "qrc:/images/flags/de.jpg");
            App.Backend.settings.langCode = "XX";
            compare(String(part("flag").source), "qrc:/images/flags/us.jpg");
            App.Backend.settings.langCode = "EN";
        }
    }
}
