#pragma once

#include "tools/webapi/DevAccounts.h"
#include "tools/webapi/HttpAnswer.h"
#include "tools/webapi/HttpRequest.h"

#include <QString>

namespace vorn::webapi {

// The game's web API over a content folder (see tools/make-dev-content.py
// for its layout). Lists and texts are read from disk on every request, so
// a developer may edit them while the server runs; the launcher-file
// manifest is computed from the "launcher" folder.
class ContentApi
{
public:
    explicit ContentApi(const QString& contentDir);

    // False with a reason when the folder cannot serve (no accounts file).
    bool load(QString* error);
    // Paces file bodies, for watching an update on one machine; 0 is full speed.
    void setFileRate(qint64 bytesPerSecond);

    HttpAnswer answer(const HttpRequest& request);

private:
    HttpAnswer get(const HttpRequest& request, const QString& path);
    HttpAnswer post(const HttpRequest& request, const QString& path);
    HttpAnswer signIn(const HttpRequest& request);
    HttpAnswer discordStart(const HttpRequest& request);
    HttpAnswer discordAuthorize(const HttpRequest& request);
    HttpAnswer discordComplete(const HttpRequest& request);
    HttpAnswer me(const HttpRequest& request);
    HttpAnswer logout(const HttpRequest& request);
    HttpAnswer serverValue(const char* key);
    HttpAnswer donationPromo();
    HttpAnswer clientFiles();
    HttpAnswer clientFile(const HttpRequest& request);
    HttpAnswer version();
    HttpAnswer fullList();
    HttpAnswer patches(const HttpRequest& request);
    HttpAnswer staticFile(const QString& relative);
    HttpAnswer jsonFile(const QString& name, int missingStatus);
    HttpAnswer page(const QString& title, const QString& html);
    QString path(const QString& name) const;

    QString root;
    DevAccounts accounts;
    qint64 fileRate = 0;
};

} // namespace vorn::webapi
