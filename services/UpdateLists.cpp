#include "services/UpdateLists.h"

#include "app/Constants.h"
#include "services/UpdateMessages.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>

namespace {

// The whole game download stays far from where sizes and offsets overflow.
constexpr qint64 kMaxDownloadBytes = qint64(1) << 62;

QString lowerSha(const QJsonObject& object)
{
    return object.value(QLatin1String("sha256")).toString().toLower();
}

QUrl resolvedUrl(const QJsonObject& object, bool* present)
{
    const QString text = object.value(QLatin1String("url")).toString();
    *present = !text.isEmpty();
    return QUrl(kApiBaseUrl).resolved(QUrl(text));
}

bool parseHash64(const QString& text, quint64* value)
{
    bool ok = false;
    *value = text.toULongLong(&ok, 16);
    return ok && !text.contains(QLatin1Char('-'));
}

} // namespace

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

QString generationOf(const QJsonObject& object)
{
    const QString generation = object.value(QLatin1String("generation")).toString();
    return generation.isEmpty() ? QStringLiteral("0") : generation;
}

bool parseFullDownloadList(const QJsonDocument& document, int* version, QString* generation,
                           std::vector<FullPart>* parts, QString* error)
{
    parts->clear();
    error->clear();
    const QJsonObject list = document.object();
    const QJsonValue listed = list.value(QLatin1String("version"));
    if (!listed.isDouble() || listed.toInt(0) < 0) {
        *error = QStringLiteral("The server's game download list has no version.");
        return false;
    }
    *version = listed.toInt(0);
    *generation = generationOf(list);
    if (hasControlCharacter(*generation)) {
        *error = kNoClientVersionText;
        return false;
    }
    qint64 offset = 0;
    const QJsonArray items = list.value(QLatin1String("parts")).toArray();
    for (const QJsonValue& value : items) {
        const QJsonObject object = value.toObject();
        FullPart part;
        bool hasUrl = false;
        part.offset = offset;
        part.size = object.value(QLatin1String("size")).toInteger(0);
        part.sha256 = lowerSha(object);
        part.url = resolvedUrl(object, &hasUrl);
        if (part.size <= 0 || part.size > kMaxDownloadBytes - offset ||
            !PakUpdate::isSha256Hex(part.sha256) || !hasUrl) {
            *error = QStringLiteral("The server's game download list holds a bad part.");
            return false;
        }
        parts->push_back(part);
        offset += part.size;
    }
    if (parts->empty()) {
        *error = QStringLiteral("The server offers no game download yet.");
        return false;
    }
    return true;
}

bool parsePatchList(const QJsonDocument& document, int after, std::vector<PatchInfo>* patches,
                    QString* error)
{
    patches->clear();
    error->clear();
    const QJsonArray items = document.array();
    for (const QJsonValue& value : items) {
        const QJsonObject object = value.toObject();
        PatchInfo patch;
        bool hasUrl = false;
        patch.id = object.value(QLatin1String("id")).toInt(0);
        patch.bytes = object.value(QLatin1String("bytes")).toInteger(0);
        patch.sha256 = lowerSha(object);
        patch.url = resolvedUrl(object, &hasUrl);
        if (patch.id <= after || patch.bytes <= 0 || !PakUpdate::isSha256Hex(patch.sha256) ||
            !hasUrl) {
            *error = QStringLiteral("The server's patch list holds a bad patch.");
            return false;
        }
        patches->push_back(patch);
    }
    std::sort(patches->begin(), patches->end(),
              [](const PatchInfo& a, const PatchInfo& b) { return a.id < b.id; });
    return true;
}

bool parseSpecialFileList(const QJsonDocument& document, std::vector<PakUpdate::SpecialFile>* files,
                          QString* error)
{
    files->clear();
    error->clear();
    const QJsonArray items = document.array();
    for (const QJsonValue& value : items) {
        const QJsonObject object = value.toObject();
        PakUpdate::SpecialFile file;
        bool hasUrl = false;
        const bool hashRead =
            parseHash64(object.value(QLatin1String("hash")).toString(), &file.hash);
        file.size = object.value(QLatin1String("size")).toInteger(0);
        file.sha256 = lowerSha(object);
        file.url = resolvedUrl(object, &hasUrl);
        if (!hashRead || file.size <= 0 || !PakUpdate::isSha256Hex(file.sha256) || !hasUrl) {
            *error = kBadSpecialFileText;
            return false;
        }
        files->push_back(file);
    }
    return true;
}
