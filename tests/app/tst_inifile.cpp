#include "app/IniFile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class tst_IniFile : public QObject
{
    Q_OBJECT

private slots:
    void editKeepsEveryOtherByte();
    void newFileGetsSections();
    void reading_data();
    void reading();
    void valuesThatNeedQuotes_data();
    void valuesThatNeedQuotes();
    void duplicateKeysAllChange();
    void eachLineKeepsItsOwnEnding_data();
    void eachLineKeepsItsOwnEnding();
    void fileAccess();
};

// What the game or a player may leave in the file: comments, foreign
// sections, keys with spaces, lists, non-ASCII text, Windows line ends and
// no line end at the very end.
static const QByteArray kGameFile =
    "\xEF\xBB\xBF; written by the game\r\n"
    "[APPLICATION]\r\n"
    "LANGUAGE = DE ; chosen in game\r\n"
    "\r\n"
    "# graphics\r\n"
    "[VIDEO]\r\n"
    "SIZE_X=1920\r\n"
    "Shadow Quality=high\r\n"
    "SIZE_Y=1080\r\n"
    "\r\n"
    "[CHAT]\r\n"
    "LANGUAGES=1,2,3\r\n"
    "Channels=Trade, Guild\r\n"
    "\r\n"
    "[PLAYER]\r\n"
    "Name=J\xC3\xBCrgen \xE2\x80\x94 \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\r\n"
    "Path=C:\\Games\\VORN";

void tst_IniFile::editKeepsEveryOtherByte()
{
    IniFile ini;
    ini.setContents(kGameFile);
    ini.setValue("APPLICATION/LANGUAGE", "FR");
    ini.setValue("VIDEO/SIZE_X", "2560");
    ini.setValue("VIDEO/FULLSCREEN", "true");
    ini.setValue("USER/NOTIFICATION_BOSS", "false");
    ini.setValue("PLAYER/Extra", "1");

    const QByteArray expected =
        "\xEF\xBB\xBF; written by the game\r\n"
        "[APPLICATION]\r\n"
        "LANGUAGE = FR ; chosen in game\r\n"
        "\r\n"
        "# graphics\r\n"
        "[VIDEO]\r\n"
        "SIZE_X=2560\r\n"
        "Shadow Quality=high\r\n"
        "SIZE_Y=1080\r\n"
        "FULLSCREEN=true\r\n"
        "\r\n"
        "[CHAT]\r\n"
        "LANGUAGES=1,2,3\r\n"
        "Channels=Trade, Guild\r\n"
        "\r\n"
        "[PLAYER]\r\n"
        "Name=J\xC3\xBCrgen \xE2\x80\x94 \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\r\n"
        "Path=C:\\Games\\VORN\r\n"
        "Extra=1\r\n"
        "\r\n"
        "[USER]\r\n"
        "NOTIFICATION_BOSS=false\r\n";
    QCOMPARE(ini.contents(), expected);

    // Writing the values that are already there changes nothing at all.
    IniFile same;
    same.setContents(kGameFile);
    same.setValue("APPLICATION/LANGUAGE", "DE");
    same.setValue("VIDEO/SIZE_Y", "1080");
    same.setValue("chat/languages", "1,2,3");
    QCOMPARE(same.contents(), kGameFile);
}

void tst_IniFile::newFileGetsSections()
{
    IniFile ini;
    ini.setValue("APPLICATION/LANGUAGE", "EN");
    ini.setValue("VIDEO/SIZE_X", "1366");
    ini.setValue("VIDEO/SIZE_Y", "768");
    ini.setValue("APPLICATION/OTHER", "x");
#ifdef Q_OS_WIN
    const QByteArray eol = "\r\n";
#else
    const QByteArray eol = "\n";
#endif
    const QByteArray expected = "[APPLICATION]" + eol + "LANGUAGE=EN" + eol + "OTHER=x" + eol +
                                eol + "[VIDEO]" + eol + "SIZE_X=1366" + eol + "SIZE_Y=768" + eol;
    QCOMPARE(ini.contents(), expected);
}

void tst_IniFile::reading_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << QByteArray("[A]\nK=v\n") << "A/K" << true << "v";
    QTest::newRow("blanks and comment")
        << QByteArray("[A]\n  K  =  v w  ; note\n") << "A/K" << true << "v w";
    QTest::newRow("any case") << QByteArray("[video]\nsize_x=5\n") << "VIDEO/SIZE_X" << true << "5";
    QTest::newRow("empty value") << QByteArray("[A]\nK=\n") << "A/K" << true << "";
    QTest::newRow("quoted") << QByteArray("[A]\nK=\" a;b \\\"c\\\" \" ; note\n") << "A/K" << true
                            << " a;b \"c\" ";
    QTest::newRow("other section") << QByteArray("[B]\nK=v\n[A]\n") << "A/K" << false << "";
    QTest::newRow("before any section") << QByteArray("K=v\n[A]\n") << "A/K" << false << "";
    QTest::newRow("commented out") << QByteArray("[A]\n;K=v\n") << "A/K" << false << "";
    QTest::newRow("first of two") << QByteArray("[A]\nK=1\n[B]\n[A]\nK=2\n") << "A/K" << true
                                  << "1";
    QTest::newRow("non-ASCII") << QByteArray("[A]\nK=\xC3\xA9t\xC3\xA9\n") << "A/K" << true
                               << QString::fromUtf8("\xC3\xA9t\xC3\xA9");
    QTest::newRow("header with comment") << QByteArray("[A] ; main\nK=v") << "A/K" << true << "v";
}

void tst_IniFile::reading()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, key);
    QFETCH(bool, present);
    QFETCH(QString, value);
    IniFile ini;
    ini.setContents(contents);
    const std::optional<QString> read = ini.value(key);
    QCOMPARE(read.has_value(), present);
    if (present)
        QCOMPARE(*read, value);
}

void tst_IniFile::valuesThatNeedQuotes_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << "DE" << QByteArray("K=DE");
    QTest::newRow("inner blank") << "a b" << QByteArray("K=a b");
    QTest::newRow("blanks around") << " de " << QByteArray("K=\" de \"");
    QTest::newRow("comment sign") << "a;b" << QByteArray("K=\"a;b\"");
    QTest::newRow("quote and backslash") << "a\"\\b" << QByteArray("K=\"a\\\"\\\\b\"");
    QTest::newRow("line break") << "a\nb" << QByteArray("K=\"a\\nb\"");
}

void tst_IniFile::valuesThatNeedQuotes()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, line);
    IniFile ini;
    ini.setContents("[A]\nK=old\n");
    ini.setValue("A/K", value);
    QCOMPARE(ini.contents(), "[A]\n" + line + "\n");
    QCOMPARE(ini.value("A/K").value_or("missing"), value);
    // A second write finds the quoted value and replaces all of it.
    ini.setValue("A/K", "x");
    QCOMPARE(ini.contents(), QByteArray("[A]\nK=x\n"));
}

void tst_IniFile::duplicateKeysAllChange()
{
    IniFile ini;
    ini.setContents("[A]\nK=1\n[B]\nK=1\n[a]\nk = 2\n");
    ini.setValue("A/K", "3");
    QCOMPARE(ini.contents(), QByteArray("[A]\nK=3\n[B]\nK=1\n[a]\nk = 3\n"));
}

void tst_IniFile::eachLineKeepsItsOwnEnding_data()
{
    // contents: the file as the game or an editor left it; edited: after the
    // size changes and a notification key is added.
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("edited");
    QTest::newRow("CR only")
        << QByteArray("[APPLICATION]\rLANGUAGE=DE\r\r[VIDEO]\rSIZE_X=1920\rSIZE_Y=1080\r")
        << QByteArray("[APPLICATION]\rLANGUAGE=DE\r\r[VIDEO]\rSIZE_X=2560\rSIZE_Y=1080\r\r"
                      "[USER]\rNOTIFICATION_BOSS=true\r");
    QTest::newRow("LF only")
        << QByteArray("[APPLICATION]\nLANGUAGE=DE\n\n[VIDEO]\nSIZE_X=1920\nSIZE_Y=1080")
        << QByteArray("[APPLICATION]\nLANGUAGE=DE\n\n[VIDEO]\nSIZE_X=2560\nSIZE_Y=1080\n\n"
                      "[USER]\nNOTIFICATION_BOSS=true\n");
    QTest::newRow("mixed")
        << QByteArray("[APPLICATION]\r\nLANGUAGE=DE\r[VIDEO]\nSIZE_X=1920\rSIZE_Y=1080\r\n")
        << QByteArray("[APPLICATION]\r\nLANGUAGE=DE\r[VIDEO]\nSIZE_X=2560\rSIZE_Y=1080\r\n\r\n"
                      "[USER]\r\nNOTIFICATION_BOSS=true\r\n");
}

void tst_IniFile::eachLineKeepsItsOwnEnding()
{
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, edited);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("CONFIG.INI");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
    file.close();

    // The same values as QSettings finds in the file.
    IniFile ini;
    QVERIFY(ini.load(path));
    const QSettings settings(path, QSettings::IniFormat);
    for (const QString key : {"APPLICATION/LANGUAGE", "VIDEO/SIZE_X", "VIDEO/SIZE_Y"})
        QCOMPARE(ini.value(key).value_or("missing"), settings.value(key).toString());

    // Writing back what is there gives the same bytes.
    ini.setValue("APPLICATION/LANGUAGE", "DE");
    ini.setValue("VIDEO/SIZE_Y", "1080");
    QVERIFY(ini.save(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), contents);
    file.close();

    ini.setValue("VIDEO/SIZE_X", "2560");
    ini.setValue("USER/NOTIFICATION_BOSS", "true");
    QCOMPARE(ini.contents(), edited);
}

void tst_IniFile::fileAccess()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("CONFIG.INI");

    IniFile ini;
    QString reason;
    QVERIFY(ini.load(path, &reason));
    QVERIFY(ini.contents().isEmpty());

    ini.setContents(kGameFile);
    QVERIFY(ini.save(path, &reason));
    IniFile reread;
    QVERIFY(reread.load(path, &reason));
    QCOMPARE(reread.contents(), kGameFile);

    QVERIFY(QDir(dir.path()).mkdir("folder.ini"));
    QVERIFY(!reread.load(dir.filePath("folder.ini"), &reason));
    QVERIFY(!reason.isEmpty());
    QVERIFY(reread.contents().isEmpty());

    reason.clear();
    QVERIFY(!ini.save(dir.filePath("missing/CONFIG.INI"), &reason));
    QVERIFY(!reason.isEmpty());
}

QTEST_GUILESS_MAIN(tst_IniFile)
#include "tst_inifile.moc"
