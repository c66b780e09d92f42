#pragma once

// What the files of PatchService's steps share; not for use outside them.

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <cstddef>

class PatchState;

namespace PatchServiceSteps {

constexpr int kJsonTimeoutMs = 8000;
constexpr int kDownloadIdleMs = 60000;

// "3 / 7" for the item at index 2 of seven.
QString itemCount(int index, std::size_t count);
// A query of the launcher's own: QUrlQuery leaves "+" as it is, which a
// server decoding forms reads as a space, so it goes out as "%2B". Addresses
// that the server gives are fetched as they stand.
QUrl withQueryItem(const QString& base, const QString& key, const QString& value);
// The length of the file at path, 0 when there is none.
qint64 fileSize(const QString& path);
// A new phase: its action, with neither an item count nor a bottom line.
void showPhase(PatchState* state, const QString& action);

} // namespace PatchServiceSteps
