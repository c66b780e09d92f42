#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <vector>

// The update engine's operations on the game folder: where the files are, the
// resume state of the full download, the pack's version, installing a
// downloaded pack, applying a patch, special files and SHA-256 helpers.
// Failures come back as user-visible English messages.
namespace PakUpdate {

// One special file to write into the pack under its path hash.
struct SpecialFile
{
    quint64 hash = 0;
    qint64 size = 0;
    QString sha256;
    QUrl url;
    QByteArray data;
};

// The game folder is the launcher's folder unless another one is set (tests
// run the operations on temporary folders). Set it before any worker runs.
void setGameFolder(const QString& folder);
QString gameFolder();

QString dataPakPath();
QString downloadDir();
QString resumeStatePath();
QString downloadedClientPath();

qint64 loadResumeOffset(const QString& key);
// A resume state left without its download (a stop between the install's
// move of the download and its removal of the state) is removed.
void removeOrphanedResumeState();
void saveResumeOffset(const QString& key, qint64 bytes);

// False with an empty error: no usable pack, download the whole game. False
// with an error: the pack is there but cannot be opened or read.
bool readPakVersion(int* version, QString* generation, QString* error);
bool installDownloadedClient(const QString& path, int version, const QString& generation,
                             QString* error);
bool applyPatchFile(const QString& path, int expectedNumber, QString* error);
bool selectSpecialFiles(const std::vector<SpecialFile>& candidates,
                        std::vector<SpecialFile>* selected, QString* error);
bool writeSpecialFiles(const std::vector<SpecialFile>& files, QString* error);

// The SHA-256 function handed to the pack code: 32 bytes into out.
void sha256Digest(const std::uint8_t* data, std::uint64_t length, std::uint8_t* out);
// Lower-case hexadecimal SHA-256 of a range of a file; a negative length runs
// to the end. Empty when the range cannot be read whole.
QString sha256OfFileRange(const QString& path, qint64 start, qint64 length);
bool isSha256Hex(const QString& text);
bool sameDigestText(const QString& computed, const QString& expected);

// The message for data.pak failing to open for writing, by system error code.
QString openErrorText(const QString& path, quint32 code);

} // namespace PakUpdate
