#include "tools/webapi/ContentApi.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace vorn::webapi {

namespace {

HttpAnswer jsonError(const QString& message, int status)
{
    return HttpAnswer::json(QJsonDocument(QJsonObject{{"error", message}}), status);
}

QJsonObject requestObject(const HttpRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

QByteArray bearerToken(const HttpRequest& request)
{
    const QByteArray value = request.header("Authorization");
    if (!value.startsWith("Bearer "))
        return {};
    return value.mid(7).trimmed();
}

QByteArray readAll(const QString& path, bool* ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

// A launcher file is named directly in the launcher folder, nowhere else.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1Char(':'));
}

QString htmlEscaped(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

ContentApi::ContentApi(const QString& contentDir) : root(QDir(contentDir).absolutePath()) {}

bool ContentApi::load(QString* error)
{
    return accounts.load(path(QStringLiteral("accounts.json")),
                         path(QStringLiteral("sessions.json")), error);
}

void ContentApi::setFileRate(qint64 bytesPerSecond)
{
    fileRate = bytesPerSecond;
}

QString ContentApi::path(const QString& name) const
{
    return root + QLatin1Char('/') + name;
}

HttpAnswer ContentApi::answer(const HttpRequest& request)
{
    const QString route = request.decodedPath();
    if (request.method == "GET" || request.method == "HEAD")
        return get(request, route);
    if (request.method == "POST")
        return post(request, route);
    return jsonError(QStringLiteral("method not allowed"), 405);
}

HttpAnswer ContentApi::get(const HttpRequest& request, const QString& route)
{
    if (route == QLatin1String("/me"))
        return me(request);
    if (route == QLatin1String("/server-status"))
        return serverValue("status");
    if (route == QLatin1String("/players-count"))
        return serverValue("players");
    if (route == QLatin1String("/donation-promo"))
        return donationPromo();
    if (route == QLatin1String("/news"))
        return jsonFile(QStringLiteral("news.json"), 404);
    if (route == QLatin1String("/v2/client/files"))
        return clientFiles();
    if (route == QLatin1String("/v2/client/file"))
        return clientFile(request);
    if (route == QLatin1String("/v2/version"))
        return version();
    if (route == QLatin1String("/v2/full"))
        return fullList();
    if (route == QLatin1String("/v2/patches"))
        return patches(request);
    if (route == QLatin1String("/v2/special"))
        return jsonFile(QStringLiteral("special.json"), 404);
    if (route == QLatin1String("/dev/discord/authorize"))
        return discordAuthorize(request);
    // Lets a script that started this server tell it from whatever else
    // answers on the port.
    if (route == QLatin1String("/dev/pid"))
        return HttpAnswer::text(QByteArray::number(QCoreApplication::applicationPid()));
    if (route.startsWith(QLatin1String("/files/")))
        return staticFile(route.mid(7));
    if (route == QLatin1String("/site") || route.startsWith(QLatin1String("/site/")))
        return page(QStringLiteral("VORN web site"),
                    QStringLiteral("<p>The development stand-in for the page %1.</p>")
                        .arg(htmlEscaped(route)));
    if (route == QLatin1String("/discord-invite"))
        return page(QStringLiteral("VORN on Discord"),
                    QStringLiteral("<p>The development stand-in for the Discord invitation.</p>"));
    return jsonError(QStringLiteral("not found"), 404);
}

HttpAnswer ContentApi::post(const HttpRequest& request, const QString& route)
{
    if (route == QLatin1String("/auth"))
        return signIn(request);
    if (route == QLatin1String("/auth/discord/start"))
        return discordStart(request);
    if (route == QLatin1String("/auth/discord/complete"))
        return discordComplete(request);
    if (route == QLatin1String("/logout"))
        return logout(request);
    return jsonError(QStringLiteral("not found"), 404);
}

HttpAnswer ContentApi::signIn(const HttpRequest& request)
{
    const QJsonObject credentials = requestObject(request);
    const QJsonObject reply = accounts.signIn(credentials.value("username").toString(),
                                              credentials.value("password").toString());
    if (reply.isEmpty())
        return jsonError(QStringLiteral("Wrong user name or password."), 200);
    return HttpAnswer::json(QJsonDocument(reply));
}

HttpAnswer ContentApi::discordStart(const HttpRequest& request)
{
    const QString state = accounts.startDiscord();
    const QString host = QString::fromLatin1(request.header("Host"));
    const QString authorizeUrl =
        QStringLiteral("http://%1/dev/discord/authorize?state=%2").arg(host, state);
    return HttpAnswer::json(
        QJsonDocument(QJsonObject{{"authorizeUrl", authorizeUrl}, {"state", state}}));
}

// The browser side of the round trip: instead of Discord's page, one that
// hands the code back to the launcher through its URL protocol.
HttpAnswer ContentApi::discordAuthorize(const HttpRequest& request)
{
    const QString state = request.urlQuery().queryItemValue("state", QUrl::FullyDecoded);
    const QString code = accounts.authorizeDiscord(state);
    if (code.isEmpty())
        return page(QStringLiteral("Discord sign-in"),
                    QStringLiteral("<p>This sign-in is unknown or used up: start it again "
                                   "from the launcher.</p>"));
    // Code and state are hexadecimal: the link needs no escaping inside the script.
    const QString link =
        QStringLiteral("vornlauncher://auth/discord?code=%1&state=%2").arg(code, state);
    return page(QStringLiteral("Discord sign-in"),
                QStringLiteral("<p>Signed in as the development account.</p>"
                               "<p><a href=\"%1\">Return to the launcher</a></p>"
                               "<script>window.location.href = \"%2\";</script>")
                    .arg(htmlEscaped(link), link));
}

HttpAnswer ContentApi::discordComplete(const HttpRequest& request)
{
    const QJsonObject body = requestObject(request);
    const QJsonObject reply =
        accounts.completeDiscord(body.value("code").toString(), body.value("state").toString());
    if (reply.isEmpty())
        return jsonError(QStringLiteral("Discord sign-in failed: unknown code or state."), 200);
    return HttpAnswer::json(QJsonDocument(reply));
}

HttpAnswer ContentApi::me(const HttpRequest& request)
{
    const QJsonObject session = accounts.sessionOf(bearerToken(request));
    if (session.isEmpty())
        return jsonError(QStringLiteral("Not signed in."), 401);
    return HttpAnswer::json(QJsonDocument(session));
}

HttpAnswer ContentApi::logout(const HttpRequest& request)
{
    accounts.signOut(bearerToken(request));
    return HttpAnswer::empty(204);
}

HttpAnswer ContentApi::serverValue(const char* key)
{
    bool ok = false;
    const QJsonObject server =
        QJsonDocument::fromJson(readAll(path(QStringLiteral("server.json")), &ok)).object();
    if (!ok)
        return HttpAnswer::text("server.json is missing\n", 404);
    return HttpAnswer::text(QByteArray::number(server.value(key).toInteger()));
}

// The promotion ends a fixed time after promo.json was written (by the
// content script just before the server starts, or by a developer's edit),
// so every poll counts down to the same end. The whole minutes left are
// rounded down: answered 180 just after the start, the header would read
// "3h left" or "2h left" by whether it looked within the same millisecond. A
// file without a number of minutes is served as it stands, for odd answers.
HttpAnswer ContentApi::donationPromo()
{
    const QString file = path(QStringLiteral("promo.json"));
    bool ok = false;
    const QByteArray body = readAll(file, &ok);
    if (!ok)
        return jsonError(QStringLiteral("promo.json is missing"), 404);
    QJsonObject promo = QJsonDocument::fromJson(body).object();
    if (!promo.value("minutesLeft").isDouble())
        return HttpAnswer::json(body);
    const qint64 minutes = promo.value("minutesLeft").toInteger();
    const QDateTime end = QFileInfo(file).lastModified().addSecs(minutes * 60);
    const qint64 msLeft = QDateTime::currentDateTimeUtc().msecsTo(end);
    promo.insert("minutesLeft", msLeft > 0 ? qMin(minutes, msLeft / 60000) : 0);
    return HttpAnswer::json(QJsonDocument(promo));
}

HttpAnswer ContentApi::clientFiles()
{
    QJsonArray manifest;
    const QDir folder(path(QStringLiteral("launcher")));
    for (const QFileInfo& info : folder.entryInfoList(QDir::Files, QDir::Name)) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QCryptographicHash md5(QCryptographicHash::Md5);
        md5.addData(&file);
        manifest.append(QJsonObject{{"name", info.fileName()},
                                    {"checksum", QString::fromLatin1(md5.result().toHex())}});
    }
    return HttpAnswer::json(QJsonDocument(manifest));
}

HttpAnswer ContentApi::clientFile(const HttpRequest& request)
{
    const QString name = request.urlQuery().queryItemValue("name", QUrl::FullyDecoded);
    const QString file = path(QStringLiteral("launcher/") + name);
    if (!isPlainFileName(name) || !QFileInfo(file).isFile())
        return jsonError(QStringLiteral("no such launcher file"), 404);
    return HttpAnswer::file(file);
}

HttpAnswer ContentApi::version()
{
    bool ok = false;
    const QJsonObject full =
        QJsonDocument::fromJson(readAll(path(QStringLiteral("full.json")), &ok)).object();
    QJsonObject reply;
    if (full.contains("generation"))
        reply.insert("generation", full.value("generation"));
    return HttpAnswer::json(QJsonDocument(reply));
}

// No list, or the marker file "full.preparing", reads as a download that the
// server is still preparing.
HttpAnswer ContentApi::fullList()
{
    if (QFileInfo::exists(path(QStringLiteral("full.preparing"))))
        return jsonError(QStringLiteral("The game download is being prepared."), 503);
    return jsonFile(QStringLiteral("full.json"), 503);
}

HttpAnswer ContentApi::patches(const HttpRequest& request)
{
    bool ok = false;
    const int after = request.urlQuery().queryItemValue("after").toInt(&ok);
    if (!ok)
        return jsonError(QStringLiteral("'after' must be a whole number"), 400);
    bool found = false;
    const QJsonArray all =
        QJsonDocument::fromJson(readAll(path(QStringLiteral("patches.json")), &found)).array();
    QList<QJsonObject> later;
    for (const QJsonValue& value : all) {
        if (value.toObject().value("id").toInt() > after)
            later.append(value.toObject());
    }
    std::sort(later.begin(), later.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value("id").toInt() < b.value("id").toInt();
    });
    QJsonArray reply;
    for (const QJsonObject& patch : later)
        reply.append(patch);
    return HttpAnswer::json(QJsonDocument(reply));
}

HttpAnswer ContentApi::staticFile(const QString& relative)
{
    const QString files = QFileInfo(path(QStringLiteral("files"))).canonicalFilePath();
    const QString wanted = QFileInfo(files + QLatin1Char('/') + relative).canonicalFilePath();
    if (files.isEmpty() || !wanted.startsWith(files + QLatin1Char('/')) ||
        !QFileInfo(wanted).isFile())
        return jsonError(QStringLiteral("not found"), 404);
    HttpAnswer answer = HttpAnswer::file(wanted);
    if (fileRate > 0) {
        answer.trickleBytes = int(qMax<qint64>(1, fileRate / 10));
        answer.trickleIntervalMs = 100;
    }
    return answer;
}

HttpAnswer ContentApi::jsonFile(const QString& name, int missingStatus)
{
    bool ok = false;
    const QByteArray body = readAll(path(name), &ok);
    if (!ok)
        return jsonError(QStringLiteral("%1 is missing").arg(name), missingStatus);
    return HttpAnswer::json(body);
}

HttpAnswer ContentApi::page(const QString& title, const QString& html)
{
    HttpAnswer answer;
    answer.body = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>%1"
                                 "</title></head><body><h1>%1</h1>%2</body></html>\n")
                      .arg(htmlEscaped(title), html)
                      .toUtf8();
    answer.headers.emplaceBack("Content-Type", "text/html; charset=utf-8");
    return answer;
}

} // namespace vorn::webapi
