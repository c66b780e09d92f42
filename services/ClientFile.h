#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <vector>

// One launcher file of the server's manifest.
struct ClientFile
{
    QString name;
    QByteArray md5; // 16 raw bytes, or empty when the manifest gave no checksum
};

// Reads the "v2/client/files" manifest; the first bad element ends the parse.
bool parseClientFilesManifest(const QJsonDocument& document, std::vector<ClientFile>* files,
                              QString* error);

// True when the file in the launcher folder is missing, unreadable or differs.
bool clientFileNeedsDownload(const ClientFile& file);
// True when the file at path is missing, unreadable or has another MD5.
bool localFileDiffers(const QString& path, const QByteArray& md5);
