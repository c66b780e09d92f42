#pragma once

#include "services/FullPart.h"
#include "services/PakUpdate.h"
#include "services/PatchInfo.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <vector>

// The lists that the update reads from the server. Each parser gives its
// items, or false with the message that ends the update.

bool hasControlCharacter(const QString& text);
// The generation that a version answer or the full-download list names; "0"
// when it names none.
QString generationOf(const QJsonObject& object);

// Reads the "v2/full" list: its version and generation and the parts, which
// cover the download from byte 0 in list order.
bool parseFullDownloadList(const QJsonDocument& document, int* version, QString* generation,
                           std::vector<FullPart>* parts, QString* error);
// Reads the "v2/patches" list of the patches after version `after`, sorted
// by ascending id.
bool parsePatchList(const QJsonDocument& document, int after, std::vector<PatchInfo>* patches,
                    QString* error);
// Reads the "v2/special" list, in list order.
bool parseSpecialFileList(const QJsonDocument& document, std::vector<PakUpdate::SpecialFile>* files,
                          QString* error);
