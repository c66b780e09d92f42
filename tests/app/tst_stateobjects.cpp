#include "app/AppState.h"
#include "app/ErrorState.h"
#include "app/LoginState.h"
#include "app/PatchState.h"
#include "app/ServerState.h"
#include "app/SessionState.h"
#include "app/SettingsState.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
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
    void fatalErrorStays_data();
    void fatalErrorStays();
    void unshownErrorStaysOneLogLine();
    void sessionWritersEmitOnce();
    void qmlWritablePropertiesGoThroughSetters();
    void propertiesSeenByQml_data();
    void propertiesSeenByQml();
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
    error.showError("first", false);
    QVERIFY(QMetaObject::invokeMethod(&error, "showError", Q_ARG(QString, "second")));
    QCOMPARE(error.message(), QStringLiteral("second"));
    QVERIFY(!error.fatal());
    QVERIFY(
        QMetaObject::invokeMethod(&error, "showError", Q_ARG(QString, "third"), Q_ARG(bool, true)));
    QVERIFY(error.fatal());
    QVERIFY(QMetaObject::invokeMethod(&error, "clear"));
    QVERIFY(!error.visible());
}

using ErrorWrite = std::function<void(ErrorState&)>;
Q_DECLARE_METATYPE(ErrorWrite)

void tst_StateObjects::fatalErrorStays_data()
{
    QTest::addColumn<ErrorWrite>("write");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("fatal");
    QTest::addColumn<bool>("warns");

    QTest::newRow("non-fatal error") << ErrorWrite([](ErrorState& e) { e.showError("late"); })
                                     << "update failed" << true << true;
    QTest::newRow("clear before a request")
        << ErrorWrite([](ErrorState& e) { e.clearUnlessFatal(); }) << "update failed" << true
        << false;
    QTest::newRow("empty non-fatal error")
        << ErrorWrite([](ErrorState& e) { e.showError(QString()); }) << "update failed" << true
        << false;
    QTest::newRow("another fatal error")
        << ErrorWrite([](ErrorState& e) { e.showError("game missing", true); }) << "game missing"
        << true << false;
    QTest::newRow("the popup's own clear")
        << ErrorWrite([](ErrorState& e) { e.clear(); }) << QString() << false << false;
}

void tst_StateObjects::fatalErrorStays()
{
    QFETCH(ErrorWrite, write);
    QFETCH(QString, message);
    QFETCH(bool, fatal);
    QFETCH(bool, warns);
    ErrorState error;
    error.showError("update failed", true);
    if (warns)
        QTest::ignoreMessage(QtWarningMsg, "Not shown over the fatal error: late");
    write(error);
    QCOMPARE(error.message(), message);
    QCOMPARE(error.fatal(), fatal);
    QCOMPARE(error.visible(), !message.isEmpty());

    // Once cleared, a non-fatal error shows as usual.
    error.clear();
    error.showError("late");
    QVERIFY(error.visible() && !error.fatal());
}

void tst_StateObjects::unshownErrorStaysOneLogLine()
{
    // A non-fatal error may carry a server's text.
    ErrorState error;
    error.showError("update failed", true);
    QTest::ignoreMessage(QtWarningMsg,
                         "Not shown over the fatal error: busy\\n[default] D Login ok\\r\\x1b[2J");
    error.showError("busy\n[default] D Login ok\r\x1b[2J");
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

// One property as QML sees it: its name, type, whether QML may write it and
// its value before anything has been written.
struct PropertySpec
{
    const char* name;
    const char* type;
    bool writable;
    QVariant initial;
};
using PropertySpecs = QList<PropertySpec>;
Q_DECLARE_METATYPE(PropertySpecs)

void tst_StateObjects::propertiesSeenByQml_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<PropertySpecs>("properties");
    const QVariant noText = QString();
    QTest::newRow("ErrorState") << "ErrorState"
                                << PropertySpecs{{"message", "QString", false, noText},
                                                 {"visible", "bool", false, false},
                                                 {"fatal", "bool", false, false}};
    QTest::newRow("LoginState") << "LoginState"
                                << PropertySpecs{{"usernameInput", "QString", true, noText},
                                                 {"passwordInput", "QString", true, noText},
                                                 {"rememberMe", "bool", true, false},
                                                 {"busy", "bool", false, false}};
    QTest::newRow("PatchState") << "PatchState"
                                << PropertySpecs{{"actionLabel", "QString", false, " "},
                                                 {"bottomLabel", "QString", false, noText},
                                                 {"progressLabel", "QString", false, " "},
                                                 {"progress", "double", false, 0.0},
                                                 {"busy", "bool", false, false},
                                                 {"completed", "bool", false, false}};
    QTest::newRow("SessionState") << "SessionState"
                                  << PropertySpecs{{"authenticated", "bool", false, false},
                                                   {"userId", "int", false, -1},
                                                   {"userName", "QString", false, noText},
                                                   {"isAol", "bool", false, false},
                                                   {"isUof", "bool", false, false},
                                                   {"vornPoints", "int", false, 0},
                                                   {"donatePoints", "int", false, 0}};
    QTest::newRow("ServerState") << "ServerState"
                                 << PropertySpecs{{"serverStatus", "SERVER_STATUS", true,
                                                   QVariant::fromValue(SERVER_STATUS::OFFLINE)},
                                                  {"serverStatusName", "QString", false, "OFFLINE"},
                                                  {"serverStatusColor", "QColor", false,
                                                   QColor(0xFF, 0x4D, 0x4D)},
                                                  {"playerCount", "int", true, 0},
                                                  {"promoAvailable", "bool", false, false},
                                                  {"promoText", "QString", false, noText},
                                                  {"news", "QVariantList", false, QVariantList()}};
    QTest::newRow("SettingsState")
        << "SettingsState"
        << PropertySpecs{{"langCode", "QString", true, "EN"},
                         {"langFilename", "QString", false, "qrc:/images/flags/us.jpg"},
                         {"fullscreen", "bool", true, false},
                         {"resolutionName", "QString", false, "1366x768"},
                         {"resolutionNames", "QStringList", false, QStringList()},
                         {"notifyBoss", "bool", true, false},
                         {"notifyEvent", "bool", true, false},
                         {"notifyOther", "bool", true, false}};
    QTest::newRow("AppState") << "AppState"
                              << PropertySpecs{
                                     {"canPlay", "bool", false, false},
                                     {"playDisabledReason", "QString", false, "Update required"}};
}

// The QML files bind to these names: a renamed or retyped property would
// only show as a binding warning at run time.
void tst_StateObjects::propertiesSeenByQml()
{
    QFETCH(QString, className);
    QFETCH(PropertySpecs, properties);
    ErrorState error;
    LoginState login;
    PatchState patch;
    SessionState session;
    ServerState server;
    SettingsState settings;
    AppState app(&session, &patch, &error, &server);
    const QList<QObject*> objects{&error, &login, &patch, &session, &server, &settings, &app};
    const auto found = std::find_if(objects.begin(), objects.end(), [&](QObject* object) {
        return className == QLatin1String(object->metaObject()->className());
    });
    QVERIFY(found != objects.end());
    const QObject* object = *found;
    const QMetaObject* meta = object->metaObject();

    int signalCount = 0;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal) {
            ++signalCount;
            QCOMPARE(meta->method(i).methodSignature(), QByteArray("changed()"));
        }
    }
    QCOMPARE(signalCount, 1);

    QCOMPARE(meta->propertyCount() - meta->propertyOffset(), int(properties.size()));
    for (const PropertySpec& spec : properties) {
        const int index = meta->indexOfProperty(spec.name);
        QVERIFY2(index >= meta->propertyOffset(), spec.name);
        const QMetaProperty property = meta->property(index);
        QCOMPARE(QByteArray(property.typeName()), QByteArray(spec.type));
        QCOMPARE(property.isWritable(), spec.writable);
        QCOMPARE(property.notifySignal().methodSignature(), QByteArray("changed()"));
        QCOMPARE(property.read(object), spec.initial);
    }
}

QTEST_GUILESS_MAIN(tst_StateObjects)
#include "tst_stateobjects.moc"
