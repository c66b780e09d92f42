#include "ErrorState.h"
#include "LoginState.h"
#include "PatchState.h"
#include "SessionState.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>

class tst_StateObjects : public QObject
{
    Q_OBJECT

private slots:
    void initialValues();
    void writesEmitOnlyOnChange_data();
    void writesEmitOnlyOnChange();
    void errorStateAlwaysEmits();
    void errorVisibleFollowsMessage();
    void errorShortFormIsInvokable();
    void sessionWritersEmitOnce();
    void qmlWritablePropertiesGoThroughSetters();
};

void tst_StateObjects::initialValues()
{
    PatchState patch;
    QCOMPARE(patch.actionLabel(), QStringLiteral(" "));
    QCOMPARE(patch.progressLabel(), QStringLiteral(" "));
    QCOMPARE(patch.bottomLabel(), QString());
    QCOMPARE(patch.progress(), 0.0);
    QVERIFY(!patch.busy() && !patch.completed());

    SessionState session;
    QVERIFY(!session.authenticated());
    QCOMPARE(session.userId(), -1);
    QVERIFY(!session.isAol());
    QVERIFY(!session.isUof());
    QCOMPARE(session.faction(), quint8(2));
    QCOMPARE(session.accountStatus(), quint8(0));

    LoginState login;
    QVERIFY(login.usernameInput().isEmpty() && !login.rememberMe() && !login.busy());

    ErrorState error;
    QVERIFY(error.message().isEmpty() && !error.visible() && !error.fatal());
}

using Write = std::function<void(QObject*)>;
Q_DECLARE_METATYPE(Write)

void tst_StateObjects::writesEmitOnlyOnChange_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Write>("first");
    QTest::addColumn<Write>("second");
    QTest::addColumn<int>("emits");

    auto login = [](auto f) { return Write([f](QObject* o) { f(static_cast<LoginState*>(o)); }); };
    auto patch = [](auto f) { return Write([f](QObject* o) { f(static_cast<PatchState*>(o)); }); };

    QTest::newRow("same user name")
        << "login" << login([](LoginState* s) { s->setUsernameInput("Ann"); })
        << login([](LoginState* s) { s->setUsernameInput("Ann"); }) << 1;
    QTest::newRow("case-only change")
        << "login" << login([](LoginState* s) { s->setUsernameInput("Ann"); })
        << login([](LoginState* s) { s->setUsernameInput("ann"); }) << 2;
    QTest::newRow("same password")
        << "login" << login([](LoginState* s) { s->setPasswordInput("pw"); })
        << login([](LoginState* s) { s->setPasswordInput("pw"); }) << 1;
    QTest::newRow("remember twice")
        << "login" << login([](LoginState* s) { s->setRememberMe(true); })
        << login([](LoginState* s) { s->setRememberMe(true); }) << 1;
    QTest::newRow("busy off when off") << "login" << login([](LoginState* s) { s->setBusy(false); })
                                       << login([](LoginState* s) { s->setBusy(false); }) << 0;
    QTest::newRow("same progress") << "patch" << patch([](PatchState* s) { s->setProgress(0.25); })
                                   << patch([](PatchState* s) { s->setProgress(0.25); }) << 1;
    QTest::newRow("nan progress") << "patch"
                                  << patch([](PatchState* s) { s->setProgress(std::nan("")); })
                                  << patch([](PatchState* s) { s->setProgress(std::nan("")); })
                                  << 2;
    QTest::newRow("same label") << "patch" << patch([](PatchState* s) { s->setBottomLabel("a"); })
                                << patch([](PatchState* s) { s->setBottomLabel("a"); }) << 1;
    QTest::newRow("initial action label")
        << "patch" << patch([](PatchState* s) { s->setActionLabel(" "); })
        << patch([](PatchState* s) { s->setProgressLabel(" "); }) << 0;
    QTest::newRow("completed") << "patch" << patch([](PatchState* s) { s->setCompleted(true); })
                               << patch([](PatchState* s) { s->setBusy(true); }) << 2;
}

void tst_StateObjects::writesEmitOnlyOnChange()
{
    QFETCH(QString, kind);
    QFETCH(Write, first);
    QFETCH(Write, second);
    QFETCH(int, emits);
    LoginState login;
    PatchState patch;
    QObject* target = kind == "login" ? static_cast<QObject*>(&login) : &patch;
    QSignalSpy spy(target, SIGNAL(changed()));
    first(target);
    second(target);
    QCOMPARE(spy.count(), emits);
}

void tst_StateObjects::errorStateAlwaysEmits()
{
    ErrorState error;
    QSignalSpy spy(&error, &ErrorState::changed);
    error.clear();
    error.clear();
    error.showError("Boom", true);
    error.showError("Boom", true);
    QCOMPARE(spy.count(), 4);
    QVERIFY(error.visible());
    QVERIFY(error.fatal());
    error.clear();
    QVERIFY(error.message().isEmpty() && !error.visible() && !error.fatal());
}

void tst_StateObjects::errorVisibleFollowsMessage()
{
    ErrorState error;
    QSignalSpy spy(&error, &ErrorState::changed);
    error.showError(QString(), true);
    QCOMPARE(spy.count(), 1);
    QVERIFY(!error.visible());
    QVERIFY(error.fatal());
}

void tst_StateObjects::errorShortFormIsInvokable()
{
    ErrorState error;
    error.showError("first", true);
    QVERIFY(QMetaObject::invokeMethod(&error, "showError", Q_ARG(QString, "second")));
    QCOMPARE(error.message(), QStringLiteral("second"));
    QVERIFY(!error.fatal());
    QVERIFY(
        QMetaObject::invokeMethod(&error, "showError", Q_ARG(QString, "third"), Q_ARG(bool, true)));
    QVERIFY(error.fatal());
    QVERIFY(QMetaObject::invokeMethod(&error, "clear"));
    QVERIFY(!error.visible());
}

void tst_StateObjects::sessionWritersEmitOnce()
{
    SessionState session;
    QSignalSpy spy(&session, &SessionState::changed);
    SessionState::Fields fields;
    fields.authenticated = true;
    fields.userId = 7;
    fields.userName = "Ann";
    fields.faction = 1;
    fields.accountStatus = 16;
    fields.ip = "10.0.0.1";
    fields.token = "secret";
    session.assign(fields);
    session.assign(fields);
    QCOMPARE(spy.count(), 2);
    QVERIFY(session.isUof() && !session.isAol());

    session.clearSession();
    QCOMPARE(spy.count(), 3);
    QCOMPARE(session.userId(), -1);
    QVERIFY(!session.authenticated() && !session.isUof());
    QCOMPARE(session.ip(), QString());
    QCOMPARE(session.token(), QStringLiteral("secret"));
}

void tst_StateObjects::qmlWritablePropertiesGoThroughSetters()
{
    LoginState login;
    QSignalSpy spy(&login, &LoginState::changed);
    QVERIFY(login.setProperty("usernameInput", "Bob"));
    QVERIFY(login.setProperty("usernameInput", "Bob"));
    QVERIFY(!login.setProperty("busy", true));
    QCOMPARE(spy.count(), 1);

    PatchState patch;
    QVERIFY(!patch.setProperty("progress", 0.5));
    SessionState session;
    QVERIFY(!session.setProperty("userId", 3));
}

QTEST_GUILESS_MAIN(tst_StateObjects)
#include "tst_stateobjects.moc"
