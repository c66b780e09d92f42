#include "services/ClientFile.h"

#include "services/CryptoHash.h"
#include "services/PakUpdate.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace {

QString itemError(qsizetype index, const QString& what)
{
    return QStringLiteral("Client files manifest item #%1%2").arg(index).arg(what);
}

} // namespace

bool parseClientFilesManifest(const QJsonDocument& document, std::vector<ClientFile>* files,
                              QString* error)
{
    files->clear();
    error->clear();
    if (!document.isArray()) {
        *error = QStringLiteral("Client files manifest JSON is not an array");
        return false;
    }
    const QJsonArray items = document.array();
    files->reserve(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!items.at(i).isObject()) {
            *error = itemError(i, QStringLiteral(" is not an object"));
            return false;
        }
        const QJsonObject item = items.at(i).toObject();
        if (!item.value(QLatin1String("name")).isString()) {
            *error = itemError(i, QStringLiteral(": 'name' is missing or not a string"));
            return false;
        }
        if (!item.value(QLatin1String("checksum")).isString()) {
            *error = itemError(i, QStringLiteral(": 'checksum' is missing or not a string"));
            return false;
        }
        const QString name = item.value(QLatin1String("name")).toString().trimmed();
        if (name.isEmpty()) {
            *error = itemError(i, QStringLiteral(": file name is empty"));
            return false;
        }
        const QString checksum = item.value(QLatin1String("checksum")).toString().trimmed();
        QByteArray digest;
        if (!checksum.isEmpty()) {
            digest = QByteArray::fromHex(checksum.toLatin1());
            if (digest.size() != 16) {
                *error = itemError(i, QStringLiteral(": invalid MD5 checksum hex"));
                return false;
            }
        }
        files->push_back({name, digest});
    }
    return true;
}

bool clientFileNeedsDownload(const ClientFile& file)
{
    return localFileDiffers(QDir(PakUpdate::gameFolder()).filePath(file.name), file.md5);
}

bool localFileDiffers(const QString& path, const QByteArray& md5)
{
    if (!QFile::exists(path))
        return true;
    const QByteArray local = CryptoHash::hashFileRange(path, 0, -1, CryptoHash::Algorithm::Md5);
    return local.size() != 16 || local != md5;
}
