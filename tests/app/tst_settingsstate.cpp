#include "app/Languages.h"
#include "app/SettingsState.h"
#include "tests/app/FakeDisplayModes.h"

#include <QSignalSpy>
#include <QtTest>

class tst_SettingsState : public QObject
{
    Q_OBJECT

private slots:
    void initialValues();
    void languageTable_data();
    void languageTable();
    void langCodeIsTrimmedAndCompared();
    void applyLoaded_data();
    void applyLoaded();
    void applyLoadedAlwaysEmits();
    void setResolutionName();
    void qmlWritesGoThroughSetters();
};

void tst_SettingsState::initialValues()
{
    SettingsState settings;
    QCOMPARE(settings.langCode(), QStringLiteral("EN"));
    QCOMPARE(settings.langFilename(), QStringLiteral("qrc:/images/flags/us.jpg"));
    QVERIFY(!settings.fullscreen());
    QCOMPARE(settings.resolutionName(), QStringLiteral("1366x768"));
    QVERIFY(settings.resolutionNames().isEmpty());
    QVERIFY(!settings.notifyBoss() && !settings.notifyEvent() && !settings.notifyOther());
}

void tst_SettingsState::languageTable_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("chat");
    QTest::newRow("EN") << "EN" << 0 << "us"
                        << "";
    QTest::newRow("DE") << "DE" << 1 << "de"
                        << "4";
    QTest::newRow("ES") << "ES" << 2 << "es"
                        << "6";
    QTest::newRow("FR") << "FR" << 3 << "fr"
                        << "5";
    QTest::newRow("PH") << "PH" << 4 << "ph"
                        << "1";
    QTest::newRow("PL") << "PL" << 5 << "pl"
                        << "2";
    QTest::newRow("PT") << "PT" << 6 << "pt"
                        << "19";
    QTest::newRow("RU") << "RU" << 7 << "ru"
                        << "3";
    QTest::newRow("TR") << "TR" << 8 << "tr"
                        << "8";
    QTest::newRow("lower case with blanks") << " de\t" << 1 << "de"
                                            << "4";
    QTest::newRow("unknown code") << "JP" << 0 << "us"
                                  << "";
    QTest::newRow("empty") << "" << 0 << "us"
                           << "";
}

void tst_SettingsState::languageTable()
{
    QFETCH(QString, code);
    QFETCH(int, index);
    QFETCH(QString, flag);
    QFETCH(QString, chat);
    QCOMPARE(languageIndex(code), index);
    QCOMPARE(chatLanguageNumber(index), chat);
    SettingsState settings;
    settings.setLangCode(code);
    QCOMPARE(settings.langFilename(), QStringLiteral("qrc:/images/flags/%1.jpg").arg(flag));
}

void tst_SettingsState::langCodeIsTrimmedAndCompared()
{
    SettingsState settings;
    QSignalSpy spy(&settings, &SettingsState::changed);
    settings.setLangCode(" EN ");
    QCOMPARE(spy.count(), 0);
    settings.setLangCode(" de ");
    QCOMPARE(settings.langCode(), QStringLiteral("de"));
    QCOMPARE(settings.langFilename(), QStringLiteral("qrc:/images/flags/de.jpg"));
    settings.setLangCode("de");
    QCOMPARE(spy.count(), 1);
}

void tst_SettingsState::applyLoaded_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("langCode");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QStringList>("offered");
    const QStringList monitor{"1280x720", "1920x1080", "2560x1440"};
    QTest::newRow("defaults") << "" << QSize(1366, 768) << "EN"
                              << "1366x768"
                              << QStringList{"1280x720", "1366x768", "1920x1080", "2560x1440"};
    QTest::newRow("only spaces") << "   " << QSize(1920, 1080) << "EN"
                                 << "1920x1080" << monitor;
    QTest::newRow("padded code") << " fr " << QSize(1920, 1080) << "fr"
                                 << "1920x1080" << monitor;
    QTest::newRow("too small") << "DE" << QSize(800, 600) << "DE"
                               << "1280x720" << monitor;
    QTest::newRow("not offered by the monitor")
        << "DE" << QSize(1700, 950) << "DE"
        << "1700x950" << QStringList{"1280x720", "1700x950", "1920x1080", "2560x1440"};
}

void tst_SettingsState::applyLoaded()
{
    QFETCH(QString, language);
    QFETCH(QSize, size);
    QFETCH(QString, langCode);
    QFETCH(QString, resolution);
    QFETCH(QStringList, offered);
    SettingsState settings;
    settings.setDisplayModeSource(FakeDisplayModes::full());
    settings.applyLoaded(language, true, size, true, false, true);
    QCOMPARE(settings.langCode(), langCode);
    QCOMPARE(settings.resolutionName(), resolution);
    QCOMPARE(settings.resolutionNames(), offered);
    QVERIFY(settings.fullscreen());
    QVERIFY(settings.notifyBoss() && !settings.notifyEvent() && settings.notifyOther());
}

void tst_SettingsState::applyLoadedAlwaysEmits()
{
    SettingsState settings;
    settings.setDisplayModeSource(std::make_unique<FakeDisplayModes>(FakeDisplayModes({})));
    QSignalSpy spy(&settings, &SettingsState::changed);
    settings.applyLoaded("EN", false, QSize(1366, 768), false, false, false);
    settings.applyLoaded("EN", false, QSize(1366, 768), false, false, false);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(settings.resolutionNames(), QStringList{"1366x768"});
}

void tst_SettingsState::setResolutionName()
{
    SettingsState settings;
    settings.setDisplayModeSource(FakeDisplayModes::full());
    settings.applyLoaded("EN", false, QSize(1366, 768), false, false, false);
    QSignalSpy spy(&settings, &SettingsState::changed);

    QVERIFY(QMetaObject::invokeMethod(&settings, "setResolutionName", Q_ARG(QString, "1600x900")));
    settings.setResolutionName("1366x768");
    settings.setResolutionName(" 1920x1080");
    settings.setResolutionName("1920X1080");
    QCOMPARE(spy.count(), 0);
    QCOMPARE(settings.resolutionName(), QStringLiteral("1366x768"));

    settings.setResolutionName("2560x1440");
    QCOMPARE(spy.count(), 1);
    QCOMPARE(settings.resolution(), QSize(2560, 1440));
}

void tst_SettingsState::qmlWritesGoThroughSetters()
{
    SettingsState settings;
    QSignalSpy spy(&settings, &SettingsState::changed);
    QVERIFY(settings.setProperty("notifyBoss", true));
    QVERIFY(settings.setProperty("notifyBoss", true));
    QVERIFY(settings.setProperty("notifyEvent", true));
    QVERIFY(settings.setProperty("notifyOther", true));
    QVERIFY(settings.setProperty("fullscreen", true));
    QVERIFY(QMetaObject::invokeMethod(&settings, "setFullscreen", Q_ARG(bool, true)));
    QCOMPARE(spy.count(), 4);
    QVERIFY(!settings.setProperty("resolutionName", "1920x1080"));
    QVERIFY(!settings.setProperty("langFilename", "x"));
}

QTEST_GUILESS_MAIN(tst_SettingsState)
#include "tst_settingsstate.moc"
