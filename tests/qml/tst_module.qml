import QtQuick
import QtTest
import Launcher as App
import Launcher as Controls

Item {
    id: scene
    width: 400
    height: 300

    Text {
        id: sized
        text: "VORN"
        font.pixelSize: 20
    }

    Component {
        id: promo
        Controls.DonationPromo {}
    }

    TestCase {
        name: "Module"
        when: windowShown

        // Any type of the module answers under a folder's qualifier, also one
        // from another folder.
        function test_typesOfOtherFoldersResolve() {
            const item = createTemporaryObject(promo, scene);
            verify(item);
        }

        function test_pixelSizeKeepsTheFamily() {
            compare(sized.font.family, "Myriad Pro");
            compare(sized.fontInfo.family, "Open Sans");
            compare(sized.fontInfo.pixelSize, 20);
        }

        function test_backendIsOneObject() {
            verify(App.Backend);
            compare(App.Backend, App.Backend);
            compare(App.Backend.tag1Text, "Fantasy");
            verify(App.Backend.app);
        }
    }
}
