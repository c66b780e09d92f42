import QtQuick

// Stands in until the news panel is built; it keeps the module's type list whole.
Item {}
