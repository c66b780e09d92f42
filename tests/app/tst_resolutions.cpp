#include "app/Resolutions.h"
#include "app/SystemDisplayModeSource.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

using vorn::platform::DisplayMode;
using Modes = std::vector<DisplayMode>;

Q_DECLARE_METATYPE(Modes)

class tst_Resolutions : public QObject
{
    Q_OBJECT

private slots:
    void presets();
    void parseResolutionName_data();
    void parseResolutionName();
    void nameRoundTrip();
    void clamp_data();
    void clamp();
    void availableResolutions_data();
    void availableResolutions();
    void screenSizesWithoutDisplayServer();
};

void tst_Resolutions::presets()
{
    const QList<QSize> expected = {{1024, 768},  {1280, 720},  {1366, 768},  {1600, 900},
                                   {1920, 1080}, {2560, 1080}, {2560, 1440}, {3840, 2160}};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(resolutionPreset(i), expected.at(i));
        QCOMPARE(resolutionPresetIndex(expected.at(i)), i);
    }
    QCOMPARE(resolutionPreset(8), QSize(-1, -1));
    QCOMPARE(resolutionPreset(-1), QSize(-1, -1));
    QCOMPARE(resolutionPresetIndex(QSize(1366, 767)), -1);
    QCOMPARE(resolutionPresetIndex(QSize(768, 1366)), -1);
    QCOMPARE(resolutionPresetIndex(QSize(-1, -1)), -1);
}

void tst_Resolutions::parseResolutionName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("size");
    const QSize none(-1, -1);
    QTest::newRow("plain") << "1920x1080" << QSize(1920, 1080);
    QTest::newRow("spaces around numbers") << " 1920 x 1080 " << QSize(1920, 1080);
    QTest::newRow("capital X") << "1920X1080" << none;
    QTest::newRow("third part") << "1920x1080x60" << none;
    QTest::newRow("empty first part") << "x1080" << none;
    QTest::newRow("empty second part") << "1920x" << none;
    QTest::newRow("eleven digits") << "19200000000x1080" << none;
    QTest::newRow("largest int") << "2147483647x1" << QSize(2147483647, 1);
    QTest::newRow("signs") << "+1920x-1080" << QSize(1920, -1080);
    QTest::newRow("not a number") << "widexhigh" << none;
    QTest::newRow("empty") << "" << none;
}

void tst_Resolutions::parseResolutionName()
{
    QFETCH(QString, text);
    QFETCH(QSize, size);
    QCOMPARE(::parseResolutionName(text), size);
}

void tst_Resolutions::nameRoundTrip()
{
    QCOMPARE(resolutionName(QSize(1920, 1080)), QStringLiteral("1920x1080"));
    QCOMPARE(::parseResolutionName(resolutionName(QSize(2560, 1440))), QSize(2560, 1440));
}

void tst_Resolutions::clamp_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("clamped");
    QTest::newRow("width too small") << QSize(1024, 768) << QSize(1280, 720);
    QTest::newRow("height too small") << QSize(1920, 600) << QSize(1280, 720);
    QTest::newRow("minimum") << QSize(1280, 720) << QSize(1280, 720);
    QTest::newRow("large") << QSize(1700, 950) << QSize(1700, 950);
    QTest::newRow("no size") << QSize(-1, -1) << QSize(1280, 720);
}

void tst_Resolutions::clamp()
{
    QFETCH(QSize, size);
    QFETCH(QSize, clamped);
    QCOMPARE(clampResolution(size), clamped);
}

void tst_Resolutions::availableResolutions_data()
{
    QTest::addColumn<Modes>("modes");
    QTest::addColumn<QSize>("configured");
    QTest::addColumn<QStringList>("offered");

    // Two refresh rates of one size and a size below the minimum.
    QTest::newRow("monitor with refresh rates")
        << Modes{{1920, 1080, 32}, {1920, 1080, 32}, {1024, 768, 32}} << QSize(1366, 768)
        << QStringList{"1366x768", "1920x1080"};
    QTest::newRow("no modes at all") << Modes{} << QSize(1366, 768) << QStringList{"1366x768"};
    QTest::newRow("no modes, small configured size")
        << Modes{} << QSize(800, 600) << QStringList{"1280x720"};
    QTest::newRow("16 and 24 bit modes dropped")
        << Modes{{2560, 1440, 16}, {1600, 900, 24}, {1280, 720, 32}} << QSize(1920, 1080)
        << QStringList{"1280x720", "1920x1080"};
    QTest::newRow("configured size reported too")
        << Modes{{3840, 2160, 32}, {1920, 1080, 32}, {2560, 1080, 32}, {1920, 1200, 32}}
        << QSize(1920, 1080) << QStringList{"1920x1080", "1920x1200", "2560x1080", "3840x2160"};
    QTest::newRow("below minimum in one direction")
        << Modes{{1280, 600, 32}, {1000, 900, 32}, {1280, 720, 32}} << QSize(1700, 950)
        << QStringList{"1280x720", "1700x950"};
}

void tst_Resolutions::availableResolutions()
{
    QFETCH(Modes, modes);
    QFETCH(QSize, configured);
    QFETCH(QStringList, offered);
    QStringList names;
    for (const QSize& size : ::availableResolutions(configured, modes))
        names.append(resolutionName(size));
    QCOMPARE(names, offered);
}

// With no X server to ask (offscreen here), the screen's own size stands in.
void tst_Resolutions::screenSizesWithoutDisplayServer()
{
    qputenv("DISPLAY", ":32767");
    const QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const QSize size = screen->size() * screen->devicePixelRatio();
    const Modes modes = SystemDisplayModeSource().modes();
    QCOMPARE(modes.size(), size_t(1));
    QCOMPARE(QSize(modes.front().width, modes.front().height), size);
    QCOMPARE(modes.front().bitsPerPixel, 32);
}

QTEST_MAIN(tst_Resolutions)
#include "tst_resolutions.moc"
