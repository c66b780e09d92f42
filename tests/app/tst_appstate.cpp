#include "app/AppState.h"
#include "app/ErrorState.h"
#include "app/PatchState.h"
#include "app/ServerState.h"
#include "app/SessionState.h"

#include <QSignalSpy>
#include <QtTest>

class tst_AppState : public QObject
{
    Q_OBJECT

private slots:
    void initialGate();
    void gate_data();
    void gate();
    void emitsOnlyWhenTheOutcomeChanges();
};

namespace {

struct Watched
{
    SessionState session;
    PatchState patch;
    ErrorState error;
    ServerState server;
};

void signIn(SessionState& session, quint8 accountStatus)
{
    SessionState::Fields fields;
    fields.authenticated = true;
    fields.userId = 7;
    fields.accountStatus = accountStatus;
    session.assign(fields);
}

} // namespace

void tst_AppState::initialGate()
{
    Watched watched;
    AppState app(&watched.session, &watched.patch, &watched.error, &watched.server);
    QVERIFY(!app.canPlay());
    QCOMPARE(app.playDisabledReason(), QStringLiteral("Update required"));
}

void tst_AppState::gate_data()
{
    QTest::addColumn<bool>("fatal");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("account");
    QTest::addColumn<bool>("canPlay");
    QTest::addColumn<QString>("reason");

    // fatal, busy, completed, signed in, server status, account status
    QTest::newRow("fatal beats everything")
        << true << false << true << true << 1 << 0 << false << "Fatal error";
    QTest::newRow("fatal while updating")
        << true << true << false << false << 0 << 0 << false << "Fatal error";
    QTest::newRow("updating") << false << true << false << true << 1 << 0 << false << "Updating...";
    QTest::newRow("update required")
        << false << false << false << true << 1 << 0 << false << "Update required";
    QTest::newRow("completed wins over busy")
        << false << true << true << true << 1 << 0 << true << "";
    QTest::newRow("signed out") << false << false << true << false << 1 << 0 << false
                                << "Login required";
    QTest::newRow("signed out, staff")
        << false << false << true << false << 0 << 30 << false << "Login required";
    QTest::newRow("online") << false << false << true << true << 1 << 0 << true << "";
    QTest::newRow("offline") << false << false << true << true << 0 << 0 << false
                             << "SERVER OFFLINE";
    QTest::newRow("maintenance") << false << false << true << true << 2 << 0 << false
                                 << "MAINTENANCE";
    QTest::newRow("maintenance, status 15")
        << false << false << true << true << 2 << 15 << false << "MAINTENANCE";
    QTest::newRow("maintenance, status 16")
        << false << false << true << true << 2 << 16 << true << "";
    QTest::newRow("offline, status 16") << false << false << true << true << 0 << 16 << true << "";
    QTest::newRow("unknown server status")
        << false << false << true << true << 9 << 12 << false << "SERVER OFFLINE";
    QTest::newRow("unknown server status, status 32")
        << false << false << true << true << 9 << 32 << true << "";
}

void tst_AppState::gate()
{
    QFETCH(bool, fatal);
    QFETCH(bool, busy);
    QFETCH(bool, completed);
    QFETCH(bool, signedIn);
    QFETCH(int, server);
    QFETCH(int, account);
    QFETCH(bool, canPlay);
    QFETCH(QString, reason);

    Watched watched;
    AppState app(&watched.session, &watched.patch, &watched.error, &watched.server);
    // Every input arrives through the watched objects' own signals.
    watched.patch.setBusy(busy);
    watched.patch.setCompleted(completed);
    if (signedIn)
        signIn(watched.session, quint8(account));
    watched.server.setServerStatus(static_cast<SERVER_STATUS>(server));
    if (fatal)
        watched.error.showError("Broken", true);
    QCOMPARE(app.canPlay(), canPlay);
    QCOMPARE(app.playDisabledReason(), reason);
    QCOMPARE(app.property("canPlay").toBool(), canPlay);
    QCOMPARE(app.property("playDisabledReason").toString(), reason);
}

void tst_AppState::emitsOnlyWhenTheOutcomeChanges()
{
    Watched watched;
    AppState app(&watched.session, &watched.patch, &watched.error, &watched.server);
    QSignalSpy spy(&app, &AppState::changed);

    watched.server.setServerStatus(SERVER_STATUS::ONLINE);
    watched.error.showError("Wrong password");
    watched.error.clear();
    QCOMPARE(spy.count(), 0);

    watched.patch.setBusy(true);
    QCOMPARE(spy.count(), 1);
    watched.patch.setProgress(0.5);
    QCOMPARE(spy.count(), 1);
    watched.patch.setCompleted(true);
    watched.patch.setBusy(false);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(app.playDisabledReason(), QStringLiteral("Login required"));

    signIn(watched.session, 0);
    QCOMPARE(spy.count(), 3);
    QVERIFY(app.canPlay());
    signIn(watched.session, 4);
    QCOMPARE(spy.count(), 3);

    // Offline and maintenance both close the gate, but with different words.
    watched.server.setServerStatus(SERVER_STATUS::OFFLINE);
    watched.server.setServerStatus(SERVER_STATUS::MAINTENANCE);
    QCOMPARE(spy.count(), 5);

    watched.error.showError("Update failed", true);
    watched.error.showError("Update failed", true);
    QCOMPARE(spy.count(), 6);
    QCOMPARE(app.playDisabledReason(), QStringLiteral("Fatal error"));
}

QTEST_GUILESS_MAIN(tst_AppState)
#include "tst_appstate.moc"
