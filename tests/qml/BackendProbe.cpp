#include "tests/qml/BackendProbe.h"

#include "app/NewsItem.h"
#include "app/Resolutions.h"
#include "app/ServerStatus.h"
#include "tests/app/FakeDisplayModes.h"
#include "tests/qml/TestBackend.h"

#include <QDateTime>

namespace {

TestBackend* testBackend(QObject* backend)
{
    auto* test = qobject_cast<TestBackend*>(backend);
    if (!test)
        qFatal("the probe needs the test back end");
    return test;
}

} // namespace

QStringList BackendProbe::calls(QObject* backend) const
{
    return testBackend(backend)->calls();
}

void BackendProbe::clearCalls(QObject* backend) const
{
    testBackend(backend)->clearCalls();
}

void BackendProbe::setPatch(QObject* backend, const QVariantMap& fields) const
{
    PatchState* patch = testBackend(backend)->patch();
    if (fields.contains(QStringLiteral("busy")))
        patch->setBusy(fields.value(QStringLiteral("busy")).toBool());
    if (fields.contains(QStringLiteral("completed")))
        patch->setCompleted(fields.value(QStringLiteral("completed")).toBool());
    if (fields.contains(QStringLiteral("progress")))
        patch->setProgress(fields.value(QStringLiteral("progress")).toDouble());
    if (fields.contains(QStringLiteral("actionLabel")))
        patch->setActionLabel(fields.value(QStringLiteral("actionLabel")).toString());
    if (fields.contains(QStringLiteral("progressLabel")))
        patch->setProgressLabel(fields.value(QStringLiteral("progressLabel")).toString());
    if (fields.contains(QStringLiteral("bottomLabel")))
        patch->setBottomLabel(fields.value(QStringLiteral("bottomLabel")).toString());
}

void BackendProbe::setSession(QObject* backend, const QVariantMap& fields) const
{
    SessionState::Fields session;
    session.authenticated = fields.value(QStringLiteral("authenticated"), false).toBool();
    session.userName = fields.value(QStringLiteral("userName")).toString();
    session.vornPoints = fields.value(QStringLiteral("vornPoints"), 0).toInt();
    session.donatePoints = fields.value(QStringLiteral("donatePoints"), 0).toInt();
    session.faction = static_cast<quint8>(
        fields.value(QStringLiteral("faction"), SessionState::kNoFaction).toUInt());
    session.accountStatus =
        static_cast<quint8>(fields.value(QStringLiteral("accountStatus"), 0).toUInt());
    session.ip = fields.value(QStringLiteral("ip")).toString();
    session.token = fields.value(QStringLiteral("token")).toString();
    testBackend(backend)->session()->assign(session);
}

void BackendProbe::setServerStatus(QObject* backend, int status) const
{
    testBackend(backend)->server()->setServerStatus(static_cast<SERVER_STATUS>(status));
}

void BackendProbe::setPromotion(QObject* backend, double bonus, int secondsLeft) const
{
    const QDateTime end = QDateTime::currentDateTimeUtc().addSecs(secondsLeft);
    testBackend(backend)->server()->setPromotion(bonus, end);
}

void BackendProbe::setLoginBusy(QObject* backend, bool busy) const
{
    testBackend(backend)->login()->setBusy(busy);
}

void BackendProbe::setNews(QObject* backend, const QVariantList& items) const
{
    QList<NewsItem> news;
    for (const QVariant& value : items) {
        const QVariantMap fields = value.toMap();
        NewsItem item;
        item.category = static_cast<quint8>(fields.value(QStringLiteral("category")).toUInt());
        item.title = fields.value(QStringLiteral("title")).toString();
        item.desc = fields.value(QStringLiteral("desc")).toString();
        item.dateUtc = fields.value(QStringLiteral("dateUtc")).toDateTime().toUTC();
        news.append(item);
    }
    testBackend(backend)->server()->setNews(news);
}

void BackendProbe::loadSettings(QObject* backend, const QVariantMap& fields) const
{
    std::vector<vorn::platform::DisplayMode> modes;
    const QStringList names = fields.value(QStringLiteral("modes")).toStringList();
    for (const QString& name : names) {
        const QSize size = parseResolutionName(name);
        modes.push_back({size.width(), size.height(), 32});
    }
    SettingsState* settings = testBackend(backend)->settings();
    settings->setDisplayModeSource(std::make_unique<FakeDisplayModes>(modes));
    settings->applyLoaded(
        fields.value(QStringLiteral("language"), QStringLiteral("EN")).toString(),
        fields.value(QStringLiteral("fullscreen")).toBool(),
        parseResolutionName(fields.value(QStringLiteral("resolution")).toString()),
        fields.value(QStringLiteral("notifyBoss")).toBool(),
        fields.value(QStringLiteral("notifyEvent")).toBool(),
        fields.value(QStringLiteral("notifyOther")).toBool());
}
