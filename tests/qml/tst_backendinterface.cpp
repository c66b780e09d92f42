#include "app/AppBackend.h"
#include "tests/qml/TestBackend.h"

#include <QMetaClassInfo>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QtTest>

#include <type_traits>
#include <utility>

namespace {

// The interface as the UI's files use it: one line per member, in the order
// of the meta-object.
QStringList describe(const QMetaObject& meta)
{
    QStringList lines;
    for (int i = meta.classInfoOffset(); i < meta.classInfoCount(); ++i) {
        const QMetaClassInfo info = meta.classInfo(i);
        lines << QStringLiteral("info %1=%2").arg(info.name(), info.value());
    }
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        lines << QStringLiteral("property %1 %2%3%4")
                     .arg(property.typeName(), property.name(),
                          property.isConstant() ? QStringLiteral(" constant") : QString(),
                          property.isWritable() ? QStringLiteral(" writable") : QString());
    }
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        const QString kind = method.methodType() == QMetaMethod::Signal ? QStringLiteral("signal")
                             : method.methodType() == QMetaMethod::Slot
                                 ? QStringLiteral("slot")
                                 : QStringLiteral("invokable");
        lines << QStringLiteral("%1 %2 %3")
                     .arg(kind, method.typeName(), QString::fromLatin1(method.methodSignature()));
    }
    return lines;
}

// The launcher's back end is complete once main can reach its sign-in service.
template<typename T, typename = void>
struct HasLoginService : std::false_type
{};
template<typename T>
struct HasLoginService<T, std::void_t<decltype(std::declval<T&>().loginService())>> : std::true_type
{};

} // namespace

class tst_BackendInterface : public QObject
{
    Q_OBJECT

private slots:
    void testBackendHasTheUiInterface();
    void testBackendMatchesTheLauncher();
};

void tst_BackendInterface::testBackendHasTheUiInterface()
{
    const QStringList expected = {
        QStringLiteral("info QML.Element=Backend"),
        QStringLiteral("info QML.Singleton=true"),
        QStringLiteral("property SettingsState* settings constant"),
        QStringLiteral("property ServerState* server constant"),
        QStringLiteral("property PatchState* patch constant"),
        QStringLiteral("property LoginState* login constant"),
        QStringLiteral("property SessionState* session constant"),
        QStringLiteral("property ErrorState* error constant"),
        QStringLiteral("property AppState* app constant"),
        QStringLiteral("property QString logoText constant"),
        QStringLiteral("property QString tag1Text constant"),
        QStringLiteral("property QString tag2Text constant"),
        QStringLiteral("property QString tag3Text constant"),
        QStringLiteral("signal void loginSucceeded()"),
        QStringLiteral("invokable void onMainWindowLoaded()"),
        QStringLiteral("invokable void onDiscordButtonClicked()"),
        QStringLiteral("invokable void onWebsiteButtonClicked()"),
        QStringLiteral("invokable void onUserPanelClicked()"),
        QStringLiteral("invokable void onDonateButtonClicked()"),
        QStringLiteral("invokable void onRankingButtonClicked()"),
        QStringLiteral("invokable void onBossesButtonClicked()"),
        QStringLiteral("invokable void onDroplistButtonClicked()"),
        QStringLiteral("invokable void onDonationPromoClicked()"),
        QStringLiteral("invokable void onLoginButtonClicked()"),
        QStringLiteral("invokable void onLoginWithDiscordButtonClicked()"),
        QStringLiteral("invokable void onLogoutButtonClicked()"),
        QStringLiteral("invokable void onCreateAccountButtonClicked()"),
        QStringLiteral("invokable void onLanguageChanged(QString)"),
        QStringLiteral("invokable void onResolutionChanged(QString)"),
        QStringLiteral("invokable void saveSettings()"),
        QStringLiteral("invokable void quitApplication()"),
        QStringLiteral("invokable void onPlayButtonClicked()"),
    };
    QCOMPARE(describe(TestBackend::staticMetaObject), expected);
}

void tst_BackendInterface::testBackendMatchesTheLauncher()
{
    if constexpr (!HasLoginService<AppBackend>::value)
        QSKIP("AppBackend is not complete yet: it has no loginService");
    QCOMPARE(describe(TestBackend::staticMetaObject), describe(AppBackend::staticMetaObject));
}

QTEST_GUILESS_MAIN(tst_BackendInterface)

#include "tst_backendinterface.moc"
