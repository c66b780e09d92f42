import QtQuick
import QtQuick.Window

Window {
    // Never set by anyone: creating the window fails.
    required property int neverGiven
}
