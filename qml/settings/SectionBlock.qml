import QtQuick

// Stands in until the settings popup is built; it keeps the module's type list whole.
Item {}
