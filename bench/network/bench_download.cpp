// downloadToFile against curl: both fetch the same file from the same
// development server over loopback, in turns; prints the best time of each,
// their ratio, and how far this process's peak memory grew while
// downloadToFile ran (the body must stream to disk, not pile up in memory).
//
//   vorn-bench-download [--mib 1024] [--rounds 3] [--dir /tmp]
#include "bench/DevServerStart.h"
#include "services/NetworkService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kFlatLimitMiB = 64;

QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

bool writeSource(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(4 * kMiB, Qt::Uninitialized);
    QRandomGenerator generator(20240601);
    for (qint64 written = 0; written < size; written += block.size()) {
        generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const qint64 piece = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), piece) != piece)
            return false;
    }
    return true;
}

// Peak and current resident size of this process, in bytes.
qint64 statusValue(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double runCurl(const QString& curl, const QUrl& url, const QString& target)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(curl, {"-s", "-f", "-o", target, url.toString()});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

double runDownload(NetworkService& network, const QUrl& url, const QString& target)
{
    bool done = false;
    bool ok = false;
    RequestCallbacks<QString> callbacks;
    callbacks.ok = [&](const QString&, int) { done = ok = true; };
    callbacks.error = [&](const QString& message, int) {
        out() << "downloadToFile failed: " << message << Qt::endl;
        done = true;
    };
    QElapsedTimer clock;
    clock.start();
    network.downloadToFile(url, target, 0, 0, callbacks, 60000);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return ok ? clock.nsecsElapsed() / 1e9 : -1;
}

bool sameEnds(const QString& a, const QString& b, qint64 size)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) ||
        second.size() != size)
        return false;
    for (qint64 at : {qint64(0), qMax<qint64>(0, size - kMiB)}) {
        first.seek(at);
        second.seek(at);
        if (first.read(kMiB) != second.read(kMiB))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption mibOption("mib", "Size of the file in MiB.", "mib", "1024");
    const QCommandLineOption roundsOption("rounds", "Turns of each client.", "n", "3");
    const QCommandLineOption dirOption("dir", "Folder for the files (needs twice the size).",
                                       "folder", QDir::tempPath());
    parser.addOptions({mibOption, roundsOption, dirOption});
    parser.process(application);
    const qint64 size = parser.value(mibOption).toLongLong() * kMiB;
    const int rounds = qMax(1, parser.value(roundsOption).toInt());

    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty() || size <= 0) {
        out() << "needs curl and a positive --mib" << Qt::endl;
        return 2;
    }
    QTemporaryDir dir(parser.value(dirOption) + QStringLiteral("/vorn-bench-XXXXXX"));
    const QString content = dir.filePath(QStringLiteral("content"));
    const QString source = content + QStringLiteral("/files/big.bin");
    QFile accounts(content + QStringLiteral("/accounts.json"));
    if (!dir.isValid() || !QDir().mkpath(content + QStringLiteral("/files")) ||
        !accounts.open(QIODevice::WriteOnly) || accounts.write("[]") != 2 ||
        !writeSource(source, size)) {
        out() << "cannot write the test file under " << parser.value(dirOption) << Qt::endl;
        return 2;
    }
    accounts.close();

    QProcess server;
    const QUrl base = vorn::bench::startDevServer(server, content);
    if (!base.isValid()) {
        out() << "the development server did not start" << Qt::endl;
        return 2;
    }
    const QUrl url = base.resolved(QUrl(QStringLiteral("files/big.bin")));
    const QString target = dir.filePath(QStringLiteral("download.bin"));
    NetworkService network;

    runCurl(curl, url, target); // warms the page cache for both
    double bestCurl = 1e30;
    double bestOurs = 1e30;
    qint64 peakGrowth = 0;
    for (int round = 0; round < rounds; ++round) {
        QFile::remove(target);
        const double curlTime = runCurl(curl, url, target);
        QFile::remove(target);
        resetPeak();
        const qint64 before = statusValue("VmRSS:");
        const double ourTime = runDownload(network, url, target);
        peakGrowth = qMax(peakGrowth, statusValue("VmHWM:") - before);
        if (curlTime < 0 || ourTime < 0 || !sameEnds(source, target, size)) {
            out() << "a download failed or came out wrong" << Qt::endl;
            server.kill();
            server.waitForFinished();
            return 1;
        }
        bestCurl = qMin(bestCurl, curlTime);
        bestOurs = qMin(bestOurs, ourTime);
    }
    server.kill();
    server.waitForFinished();

    const double mib = double(size) / kMiB;
    out() << QStringLiteral("downloadToFile against curl: %1 MiB from vorn-devserver over "
                            "loopback, best of %2 turns each\n")
                 .arg(mib)
                 .arg(rounds);
    out() << QStringLiteral("  curl            %1 s  (%2 MiB/s)\n")
                 .arg(bestCurl, 0, 'f', 3)
                 .arg(mib / bestCurl, 0, 'f', 0);
    out() << QStringLiteral("  downloadToFile  %1 s  (%2 MiB/s)\n")
                 .arg(bestOurs, 0, 'f', 3)
                 .arg(mib / bestOurs, 0, 'f', 0);
    out() << QStringLiteral("  ratio (downloadToFile time / curl time): %1\n")
                 .arg(bestOurs / bestCurl, 0, 'f', 2);
    const double growthMiB = double(peakGrowth) / kMiB;
    const bool flat = growthMiB <= kFlatLimitMiB;
    out() << QStringLiteral("  peak memory growth while downloading: %1 MiB (%2 limit %3 MiB)\n")
                 .arg(growthMiB, 0, 'f', 1)
                 .arg(flat ? QStringLiteral("flat, within the")
                           : QStringLiteral("NOT flat, over the"))
                 .arg(kFlatLimitMiB);
    out().flush();
    return flat ? 0 : 1;
}
