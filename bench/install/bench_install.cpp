// A fresh install by the update engine against two floors, in one run: a
// generated game of N MiB in K parts, served by the development server over
// loopback, is installed by PatchService (in a process of its own, as the
// launcher runs it), by the pipelined floor (vorn-bench-pipelined-floor: the
// socket and the file on one thread, SHA-256 on a second, each part synced
// beside the next download) and by the streamed floor (curl for each part,
// tee appending it to one file, openssl dgst -sha256 checking it on the way,
// then one fsync of that file). All three run in turns over several rounds
// from a cold page cache and the same memory state; the medians, the ratios,
// the engine's peak memory and how busy its window's thread was are printed.
// Then the JSON bound: how much a server had sent of an endless answer when
// the launcher closed the connection, and the peak memory.
//
//   vorn-bench-install [--mib 2048] [--parts 8] [--rounds 3] [--dir /tmp]
#include "app/ErrorState.h"
#include "app/PatchState.h"
#include "assets/CookedPackDiskFile.h"
#include "assets/CookedPackEditor.h"
#include "assets/CookedPackReader.h"
#include "bench/BenchFiles.h"
#include "bench/DevServerStart.h"
#include "services/CryptoHash.h"
#include "services/NativePath.h"
#include "services/NetworkService.h"
#include "services/PakUpdate.h"
#include "services/PatchService.h"
#include "tools/gamegen/EmptyPack.h"
#include "tools/webapi/EndlessJsonServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kGameFileBytes = 8 * kMiB;
const QString kEngineMode = QStringLiteral("--engine");
const QString kJsonMode = QStringLiteral("--json-read");

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// This process's peak resident size in MiB.
double peakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

// User and system CPU time in seconds of this process's main thread, which
// runs the event loop: the window's thread in the launcher.
double mainThreadCpuSeconds()
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(::getpid()));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command's name, from the third (the state) on:
    // utime is the 14th field and stime the 15th, in clock ticks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

// The engine's side: the update as the launcher runs it, against the server
// at `port` standing in for the web API through the application proxy.
int runEngine(quint16 port, const QString& gameFolder)
{
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));
    PakUpdate::setGameFolder(gameFolder);
    PatchState patch;
    ErrorState error;
    NetworkService network;
    PatchService service(&patch, &error, &network, nullptr);
    service.setLauncherPath(gameFolder + QStringLiteral("/launcher.exe"));
    int code = 1;
    QObject::connect(&service, &PatchService::completed, [&] {
        code = 0;
        QCoreApplication::quit();
    });
    QObject::connect(&service, &PatchService::failed, [&](const QString& message) {
        out() << "the update failed: " << message << Qt::endl;
        QCoreApplication::quit();
    });
    service.Start();
    QCoreApplication::exec();
    out() << "peak " << peakRssMiB() << Qt::endl;
    out() << "window-thread-cpu " << mainThreadCpuSeconds() << Qt::endl;
    return code;
}

// A JSON read as the launcher's lists make it, of an answer that never ends.
int runJsonRead(const QUrl& url)
{
    NetworkService network;
    network.getJson(
        url, [](const QJsonDocument&) { QCoreApplication::quit(); },
        [](const QString& message) {
            out() << message.left(200) << Qt::endl;
            QCoreApplication::quit();
        },
        60000);
    QCoreApplication::exec();
    out() << "peak " << peakRssMiB() << Qt::endl;
    return 0;
}

std::array<std::uint8_t, 32> sha256Of(const QByteArray& data)
{
    const QByteArray digest = CryptoHash::hash(data, CryptoHash::Algorithm::Sha256);
    std::array<std::uint8_t, 32> out{};
    std::memcpy(out.data(), digest.constData(), out.size());
    return out;
}

// A pack of files of kGameFileBytes random bytes each, size MiB in all.
bool writeGamePack(const QString& path, qint64 size)
{
    std::string error;
    if (!vorn::gamegen::writeEmptyPack(nativePath(path), error))
        return false;
    vorn::assets::CookedPackDiskFile file;
    vorn::assets::CookedPackHeader header;
    const char* reason = nullptr;
    if (!file.open(nativePath(path).c_str(), 1) ||
        !vorn::assets::readPackHeader(file, header, reason))
        return false;
    vorn::assets::CookedPackEditor editor(file, header);
    QRandomGenerator random(20261229);
    QByteArray data(kGameFileBytes, Qt::Uninitialized);
    for (qint64 i = 0; i * kGameFileBytes < size; ++i) {
        random.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        int mode = 0;
        if (!editor.writeFile(std::uint64_t(i + 1), data.constData(), std::uint32_t(data.size()),
                              sha256Of(data), mode, reason))
            return false;
    }
    return editor.commit(header, reason);
}

struct Part
{
    QString file;
    QString sha256;
};

// The pack cut into `count` parts under files/full, listed in full.json.
std::vector<Part> splitPack(const QString& pack, const QString& content, int count)
{
    QFile source(pack);
    if (!source.open(QIODevice::ReadOnly))
        return {};
    const qint64 partBytes = (source.size() + count - 1) / count;
    QDir().mkpath(content + QStringLiteral("/files/full"));
    std::vector<Part> parts;
    QJsonArray list;
    for (int i = 0; !source.atEnd(); ++i) {
        const QString name = QStringLiteral("files/full/part-%1").arg(i);
        QFile target(content + QLatin1Char('/') + name);
        if (!target.open(QIODevice::WriteOnly))
            return {};
        CryptoHash hash(CryptoHash::Algorithm::Sha256);
        qint64 written = 0;
        while (written < partBytes && !source.atEnd()) {
            const QByteArray block = source.read(qMin(4 * kMiB, partBytes - written));
            hash.addData(block);
            if (target.write(block) != block.size())
                return {};
            written += block.size();
        }
        const QString digest = QString::fromLatin1(hash.result().toHex());
        parts.push_back({target.fileName(), digest});
        list.append(QJsonObject{{"size", written}, {"sha256", digest}, {"url", name}});
    }
    QFile full(content + QStringLiteral("/full.json"));
    const QByteArray json = QJsonDocument(QJsonObject{
                                              {"version", 1},
                                              {"generation", "bench"},
                                              {"parts", list},
                                          })
                                .toJson();
    if (!full.open(QIODevice::WriteOnly) || full.write(json) != json.size())
        return {};
    return parts;
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

bool writeContent(const QString& content, qint64 size, int parts, std::vector<Part>* out)
{
    const QString pack = content + QStringLiteral("/generated.pak");
    if (!QDir().mkpath(content + QStringLiteral("/launcher")) ||
        !writeText(content + QStringLiteral("/accounts.json"), "[]") ||
        !writeText(content + QStringLiteral("/patches.json"), "[]") ||
        !writeText(content + QStringLiteral("/special.json"), "[]") || !writeGamePack(pack, size))
        return false;
    *out = splitPack(pack, content, parts);
    QFile::remove(pack);
    return !out->empty();
}

// Every file's pages written back and dropped, so that every contender reads
// the parts from the disk: the whole cache as root, else each part's own.
void dropCaches(const std::vector<Part>& parts, bool asRoot)
{
    if (asRoot && vorn::bench::dropSystemCache())
        return;
    ::sync();
    for (const Part& part : parts)
        vorn::bench::dropCache(QFile::encodeName(part.file).toStdString());
}

// Writes a file of `size` bytes and deletes it. This virtual machine hands
// memory that stays free for a few seconds back to its host, and taking it
// back makes writing into the page cache several times slower; a contender
// that starts right after this finds as much memory just freed as any other.
bool settleMemory(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(4 * kMiB, Qt::Uninitialized);
    QRandomGenerator(20270102).fillRange(reinterpret_cast<quint32*>(block.data()),
                                         block.size() / 4);
    bool written = true;
    for (qint64 done = 0; written && done < size; done += block.size()) {
        // No two pages alike, so that nothing below the guest can merge them.
        for (qsizetype page = 0; page < block.size(); page += 4096)
            std::memcpy(block.data() + page, &done, sizeof(done));
        const qint64 length = qMin<qint64>(block.size(), size - done);
        written = file.write(block.constData(), length) == length;
    }
    file.close();
    return QFile::remove(path) && written;
}

struct Run
{
    double seconds = -1;
    double peakMiB = -1;
    double windowThreadCpu = -1; // seconds
    QString text;
};

// A figure the engine's process printed as "name value".
double printedFigure(const QString& text, const QString& name)
{
    const QRegularExpressionMatch match =
        QRegularExpression(name + QStringLiteral(" ([0-9.]+)")).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

Run runProcess(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(-1))
        return run;
    const double seconds = clock.nsecsElapsed() / 1e9;
    run.text = QString::fromUtf8(process.readAll());
    run.peakMiB = printedFigure(run.text, QStringLiteral("peak"));
    run.windowThreadCpu = printedFigure(run.text, QStringLiteral("window-thread-cpu"));
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        run.seconds = seconds;
    return run;
}

// The pipelined floor's command line: the port, its file, each part's path
// and digest.
QStringList pipelinedFloorArguments(quint16 port, const std::vector<Part>& parts,
                                    const QString& target)
{
    QStringList arguments{QString::number(port), target};
    for (size_t i = 0; i < parts.size(); ++i)
        arguments << QStringLiteral("/files/full/part-%1").arg(i) << parts[i].sha256;
    return arguments;
}

// The streamed floor: each part once through curl, appended to one file by tee and
// checked by openssl on the way, then one fsync of the file (`sync FILE`).
QString floorScript(quint16 port, const std::vector<Part>& parts, const QString& target)
{
    QString script = QStringLiteral("set -e -o pipefail\n");
    for (size_t i = 0; i < parts.size(); ++i) {
        script += QStringLiteral("d=$(curl -s -f http://127.0.0.1:%1/files/full/part-%2 | "
                                 "tee -a '%3' | openssl dgst -sha256 -r)\n"
                                 "[ \"${d%% *}\" = %4 ]\n")
                      .arg(port)
                      .arg(i)
                      .arg(target, parts[i].sha256);
    }
    return script + QStringLiteral("sync '%1'\n").arg(target);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// The contenders, in the order of the first round.
enum class Contender
{
    PipelinedFloor,
    StreamedFloor,
    Engine
};
constexpr int kContenderCount = 3;
const char* const kContenderNames[kContenderCount] = {"the pipelined floor", "the streamed floor",
                                                      "the engine"};

// Where each contender installs to, and what it fetches.
struct Install
{
    quint16 port = 0;
    std::vector<Part> parts;
    QString game;          // the engine's game folder
    QString pipelinedFile; // the pipelined floor's pack
    QString streamedFile;  // the streamed floor's pack
};

void removeOutputs(const Install& install)
{
    QDir(install.game).removeRecursively();
    QFile::remove(install.pipelinedFile);
    QFile::remove(install.streamedFile);
    QDir().mkpath(install.game);
}

Run runContender(Contender contender, const Install& install)
{
    switch (contender) {
    case Contender::PipelinedFloor:
        return runProcess(
            QStringLiteral(VORN_PIPELINED_FLOOR),
            pipelinedFloorArguments(install.port, install.parts, install.pipelinedFile));
    case Contender::StreamedFloor:
        return runProcess(QStringLiteral("bash"),
                          {"-c", floorScript(install.port, install.parts, install.streamedFile)});
    case Contender::Engine:
        return runProcess(QCoreApplication::applicationFilePath(),
                          {kEngineMode, QString::number(install.port), install.game});
    }
    return {};
}

// Each round's figures, per contender in the order of Contender.
struct Rounds
{
    std::array<std::vector<double>, kContenderCount> seconds;
    std::vector<double> windowThreadCpu;  // the engine's, seconds
    std::vector<double> windowThreadBusy; // its CPU time over the engine's time
    double enginePeakMiB = 0;
};

bool record(Contender contender, const Run& run, Rounds* rounds)
{
    if (run.seconds < 0) {
        out() << kContenderNames[int(contender)] << " failed: " << run.text << Qt::endl;
        return false;
    }
    rounds->seconds[size_t(contender)].push_back(run.seconds);
    if (contender == Contender::Engine) {
        rounds->windowThreadCpu.push_back(run.windowThreadCpu);
        rounds->windowThreadBusy.push_back(run.windowThreadCpu / run.seconds);
        rounds->enginePeakMiB = qMax(rounds->enginePeakMiB, run.peakMiB);
    }
    return true;
}

void printInstall(const Rounds& rounds, double mib)
{
    const char* const labels[kContenderCount] = {
        "pipelined floor (socket and file | SHA-256 | sync beside)",
        "streamed floor (curl | tee | openssl, one fsync)         ",
        "update engine (PatchService)                             ",
    };
    std::array<double, kContenderCount> medians{};
    for (int i = 0; i < kContenderCount; ++i) {
        medians[size_t(i)] = median(rounds.seconds[size_t(i)]);
        out() << QStringLiteral("  %1  %2 s  (%3 MiB/s)\n")
                     .arg(QLatin1String(labels[i]))
                     .arg(medians[size_t(i)], 0, 'f', 2)
                     .arg(mib / medians[size_t(i)], 0, 'f', 0);
    }
    const double engine = medians[size_t(Contender::Engine)];
    out() << QStringLiteral("  x pipelined floor: %1 (goal: at most 1.2, aim 1.1)   "
                            "x streamed floor: %2\n")
                 .arg(engine / medians[size_t(Contender::PipelinedFloor)], 0, 'f', 2)
                 .arg(engine / medians[size_t(Contender::StreamedFloor)], 0, 'f', 2);
    out() << QStringLiteral("  window thread busy: %1 % of the engine's time, %2 s of CPU "
                            "(goal: under 50 %)\n")
                 .arg(100 * median(rounds.windowThreadBusy), 0, 'f', 0)
                 .arg(median(rounds.windowThreadCpu), 0, 'f', 2);
    out() << QStringLiteral(
                 "  peak resident memory of the engine: %1 MiB (goal: at most 100 MiB)\n")
                 .arg(rounds.enginePeakMiB, 0, 'f', 1);
    out() << "  rounds (pipelined floor, streamed floor, engine; window thread busy):";
    for (size_t round = 0; round < rounds.windowThreadBusy.size(); ++round) {
        out() << " ";
        for (const std::vector<double>& seconds : rounds.seconds)
            out() << QStringLiteral(" %1").arg(seconds[round], 0, 'f', 2);
        out() << QStringLiteral(" %1 %;").arg(100 * rounds.windowThreadBusy[round], 0, 'f', 0);
    }
    out() << "\n";
}

struct JsonBound
{
    double sentMiB = -1;
    double peakMiB = -1;
};

JsonBound measureJsonBound(qint64 declaredLength)
{
    vorn::webapi::EndlessJsonServer server(declaredLength);
    server.listen(QHostAddress::LocalHost);
    QProcess reader;
    reader.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    reader.start(
        QCoreApplication::applicationFilePath(),
        {kJsonMode, QStringLiteral("http://127.0.0.1:%1/v2/full").arg(server.serverPort())});
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    // The reader is gone; whatever it had not closed, its exit did.
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    JsonBound bound;
    bound.sentMiB = double(server.sentBytes()) / kMiB;
    const QRegularExpressionMatch peak = QRegularExpression(QStringLiteral("peak ([0-9.]+)"))
                                             .match(QString::fromUtf8(reader.readAll()));
    if (peak.hasMatch())
        bound.peakMiB = peak.captured(1).toDouble();
    return bound;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 4 && arguments[1] == kEngineMode)
        return runEngine(quint16(arguments[2].toUInt()), arguments[3]);
    if (arguments.size() == 3 && arguments[1] == kJsonMode)
        return runJsonRead(QUrl(arguments[2]));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption mibOption("mib", "Size of the game in MiB.", "mib", "2048");
    const QCommandLineOption partsOption("parts", "Parts of the full download.", "k", "8");
    const QCommandLineOption roundsOption("rounds", "Turns of each contender.", "n", "3");
    const QCommandLineOption dirOption("dir", "Folder for the files (needs three times the size).",
                                       "folder", QDir::tempPath());
    const QCommandLineOption warmOption("warm", "Keep the page cache (the parts stay in memory).");
    parser.addOptions({mibOption, partsOption, roundsOption, dirOption, warmOption});
    parser.process(application);
    const qint64 size = parser.value(mibOption).toLongLong() * kMiB;
    const int partCount = qMax(1, parser.value(partsOption).toInt());
    const int rounds = qMax(1, parser.value(roundsOption).toInt());
    const bool asRoot = ::geteuid() == 0;
    const bool warm = parser.isSet(warmOption);
    if (size <= 0 || QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        out() << "needs curl, openssl and a positive --mib" << Qt::endl;
        return 2;
    }
    if (!asRoot && !warm)
        out() << "not root: each part's own pages are dropped, not the whole page cache"
              << Qt::endl;

    QTemporaryDir dir(parser.value(dirOption) + QStringLiteral("/vorn-bench-install-XXXXXX"));
    const QString content = dir.filePath(QStringLiteral("content"));
    std::vector<Part> parts;
    if (!dir.isValid() || !writeContent(content, size, partCount, &parts)) {
        out() << "cannot write the game under " << parser.value(dirOption) << Qt::endl;
        return 2;
    }
    QProcess server;
    const QUrl base = vorn::bench::startDevServer(server, content);
    const quint16 port = quint16(base.port());
    if (!base.isValid()) {
        out() << "the development server did not start" << Qt::endl;
        return 2;
    }

    Install install{port, parts, dir.filePath(QStringLiteral("game")),
                    dir.filePath(QStringLiteral("pipelined.pak")),
                    dir.filePath(QStringLiteral("streamed.pak"))};
    const QString memoryFile = dir.filePath(QStringLiteral("memory-state"));
    Rounds measured;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        // The order rotates each round, so that over three rounds each
        // contender takes each place once.
        for (int turn = 0; turn < kContenderCount && !failed; ++turn) {
            const auto contender = Contender((round + turn) % kContenderCount);
            removeOutputs(install);
            if (warm)
                ::sync();
            else
                dropCaches(parts, asRoot);
            if (!settleMemory(memoryFile, size)) {
                out() << "cannot write " << memoryFile << Qt::endl;
                failed = true;
            } else {
                failed = !record(contender, runContender(contender, install), &measured);
            }
        }
    }
    removeOutputs(install);
    server.kill();
    server.waitForFinished();
    if (failed)
        return 1;

    out() << QStringLiteral(
                 "Fresh install of %1 MiB in %2 parts from vorn-devserver over loopback, "
                 "median of %3 rounds, %4; before each turn a file of %1 MiB written and "
                 "deleted\n")
                 .arg(double(size) / kMiB)
                 .arg(parts.size())
                 .arg(rounds)
                 .arg(warm     ? QStringLiteral("warm cache")
                      : asRoot ? QStringLiteral("cold cache (whole cache dropped)")
                               : QStringLiteral("cold cache (each part's pages dropped)"));
    printInstall(measured, double(size) / kMiB);

    out() << "JSON bound (16 MiB) against an endless answer:\n";
    for (const qint64 declared : {qint64(0), qint64(1024) * kMiB}) {
        const JsonBound bound = measureJsonBound(declared);
        out() << QStringLiteral("  %1: the server had sent %2 MiB when the connection closed; "
                                "peak memory %3 MiB\n")
                     .arg(declared > 0 ? QStringLiteral("declared 1 GiB ")
                                       : QStringLiteral("no length      "))
                     .arg(bound.sentMiB, 0, 'f', 1)
                     .arg(bound.peakMiB, 0, 'f', 1);
    }
    out().flush();
    return 0;
}
