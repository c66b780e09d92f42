#pragma once

#include <QString>

// Patterns that messages are matched against with QRegularExpression. A
// message may end in the network library's own error text, which is not ours
// to fix: `startsWith` takes the prefix and at least one character more.
QString exactly(const QString& text);
QString startsWith(const QString& prefix);
