import QtQuick
import QtQuick.Controls

// Stands in until the popup is built; it keeps the module's type list whole.
Popup {}
