#pragma once

#include <QByteArrayView>
#include <QString>

// Lower-case hex digests from Qt's own hashing, apart from the code under test.
QString sha256Hex(QByteArrayView bytes);
QString md5Hex(QByteArrayView bytes);
