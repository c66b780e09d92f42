import QtQuick

// Room in a row, one pixel high; its owner sets the width.
Item {
    implicitWidth: 1
    height: 1
}
