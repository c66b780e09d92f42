#include "app/AppFont.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QRegularExpression>
#include <QtTest>

namespace {

struct Resource
{
    const char* path;
    int width;
    int height;
};

// Every file the UI and the start-up code load, in the order of the module's
// resource list, with its own pixel size.
const Resource kResources[] = {
    {"/images/bg.jpg", 1180, 694},
    {"/images/close.png", 11, 11},
    {"/images/minimize.png", 10, 11},
    {"/images/settings.png", 18, 20},
    {"/images/logo-icon.png", 32, 32},
    {"/images/logo.png", 211, 89},
    {"/images/aol.png", 32, 32},
    {"/images/uof.png", 32, 32},
    {"/images/vp.png", 16, 16},
    {"/images/dp.png", 16, 15},
    {"/images/logout.png", 12, 12},
    {"/images/link.png", 12, 12},
    {"/images/login.png", 14, 14},
    {"/images/discord.png", 21, 16},
    {"/images/globe.png", 16, 16},
    {"/images/info.jpg", 249, 123},
    {"/images/maintenance.jpg", 249, 123},
    {"/images/patch.jpg", 249, 123},
    {"/images/side-bosses.png", 14, 10},
    {"/images/side-donate.png", 12, 12},
    {"/images/side-droplist.png", 12, 14},
    {"/images/side-ranking.png", 12, 14},
    {"/images/login-discord.png", 31, 24},
    {"/images/login-bg.jpg", 318, 476},
    {"/images/flags/us.jpg", 20, 11},
    {"/images/flags/de.jpg", 20, 12},
    {"/images/flags/es.jpg", 20, 13},
    {"/images/flags/fr.jpg", 20, 13},
    {"/images/flags/ph.jpg", 20, 10},
    {"/images/flags/pl.jpg", 20, 13},
    {"/images/flags/pt.jpg", 20, 13},
    {"/images/flags/ru.jpg", 20, 13},
    {"/images/flags/tr.jpg", 20, 13},
    {"/icons/app.ico", 0, 0},
    {"/fonts/MYRIADPRO-REGULAR.OTF", 0, 0},
};

} // namespace

class tst_Resources : public QObject
{
    Q_OBJECT

private slots:
    void resourceListNamesEveryFile();
    void imagesHaveTheirSizes_data();
    void imagesHaveTheirSizes();
    void iconHoldsTwelveSizes();
    void fontStandsInForMyriadPro();
};

void tst_Resources::resourceListNamesEveryFile()
{
    QFile list(QStringLiteral(":/qt/qml/Launcher/resources.qrc"));
    QVERIFY(list.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(list.readAll());
    QStringList listed;
    const QRegularExpression file(QStringLiteral("<file>([^<]+)</file>"));
    for (auto it = file.globalMatch(text); it.hasNext();)
        listed << QLatin1Char('/') + it.next().captured(1);

    QStringList expected;
    for (const Resource& resource : kResources)
        expected << QString::fromLatin1(resource.path);
    QCOMPARE(listed, expected);
    for (const QString& path : expected)
        QVERIFY2(QFile::exists(QLatin1Char(':') + path), qPrintable(path));
}

void tst_Resources::imagesHaveTheirSizes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    for (const Resource& resource : kResources) {
        if (resource.width > 0)
            QTest::newRow(resource.path) << QLatin1Char(':') + QString::fromLatin1(resource.path)
                                         << QSize(resource.width, resource.height);
    }
}

void tst_Resources::imagesHaveTheirSizes()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QImageReader reader(path);
    // QML asks for the files by name; the name must say what they hold.
    const QString format = QString::fromLatin1(reader.format());
    QCOMPARE(format == QLatin1String("jpeg") ? QStringLiteral("jpg") : format,
             QFileInfo(path).suffix());
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
}

void tst_Resources::iconHoldsTwelveSizes()
{
    QImageReader reader(QStringLiteral(":/icons/app.ico"));
    QCOMPARE(reader.imageCount(), 12);
    QList<int> sides;
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.width(), image.height());
        sides << image.width();
    }
    std::sort(sides.begin(), sides.end());
    QCOMPARE(sides.first(), 16);
    QCOMPARE(sides.last(), 64);
    QCOMPARE(std::adjacent_find(sides.begin(), sides.end()), sides.end());
}

void tst_Resources::fontStandsInForMyriadPro()
{
    QVERIFY(registerAppFont());
    QFont font(QStringLiteral("Myriad Pro"));
    font.setPixelSize(13);
    const QFontInfo info(font);
    QCOMPARE(info.family(), QStringLiteral("Open Sans"));
    QCOMPARE(info.weight(), int(QFont::Normal));
    QCOMPARE(info.style(), QFont::StyleNormal);
    QCOMPARE(info.pixelSize(), 13);
}

QTEST_MAIN(tst_Resources)

#include "tst_resources.moc"
