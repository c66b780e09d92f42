// Hashes one large file with PakUpdate::sha256OfFileRange, `openssl dgst
// -sha256` and `sha256sum`, best of several runs each with the file in the
// page cache, and prints the throughputs and the ratios.
//
//   bench_hash [size in MiB, default 1024] [runs, default 3]

#include "services/PakUpdate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

struct Timing
{
    double seconds = 0;
    QString digest;
};

bool writeTestFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(4 << 20, Qt::Uninitialized);
    QRandomGenerator generator(1);
    generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    for (qint64 written = 0; written < size; written += block.size()) {
        const qint64 length = qMin<qint64>(block.size(), size - written);
        block[0] = static_cast<char>(written >> 22);
        if (file.write(block.constData(), length) != length)
            return false;
    }
    return true;
}

Timing best(int runs, const std::function<QString()>& hash)
{
    Timing result;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QString digest = hash();
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (run == 0 || seconds < result.seconds)
            result = {seconds, digest};
    }
    return result;
}

// The first 64 hexadecimal digits that the tool prints: both tools print the
// digest as one word, before the name (sha256sum) or after "= " (openssl).
QString runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return {};
    const QString output = QString::fromLatin1(process.readAllStandardOutput());
    for (const QString& word : output.split(QRegularExpression(QStringLiteral("[\\s=]+")))) {
        if (PakUpdate::isSha256Hex(word))
            return word.toLower();
    }
    return {};
}

void printLine(const char* name, const Timing& timing, qint64 size)
{
    std::printf("%-28s %8.3f s %9.1f MB/s  %s\n", name, timing.seconds, size / 1e6 / timing.seconds,
                qPrintable(timing.digest.left(16)));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qint64 mebibytes = arguments.size() > 1 ? arguments.at(1).toLongLong() : 1024;
    const int runs = arguments.size() > 2 ? arguments.at(2).toInt() : 3;
    if (mebibytes <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_hash [size in MiB] [runs]\n");
        return 2;
    }
    const qint64 size = mebibytes << 20;

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("hash.bin"));
    if (!folder.isValid() || !writeTestFile(path, size)) {
        std::fprintf(stderr, "cannot write the test file\n");
        return 1;
    }
    // One pass to bring the file into the page cache for every contender.
    PakUpdate::sha256OfFileRange(path, 0, -1);

    const Timing ours = best(runs, [&] { return PakUpdate::sha256OfFileRange(path, 0, -1); });
    const Timing openssl = best(runs, [&] {
        return runTool(QStringLiteral("openssl"),
                       {QStringLiteral("dgst"), QStringLiteral("-sha256"), path});
    });
    const Timing sha256sum =
        best(runs, [&] { return runTool(QStringLiteral("sha256sum"), {path}); });

    std::printf("SHA-256 of %lld MiB, best of %d runs, file in the page cache\n", mebibytes, runs);
    printLine("sha256OfFileRange", ours, size);
    printLine("openssl dgst -sha256", openssl, size);
    printLine("sha256sum", sha256sum, size);
    if (ours.digest.isEmpty() || ours.digest != openssl.digest || ours.digest != sha256sum.digest) {
        std::fprintf(stderr, "the digests differ or a tool failed\n");
        return 1;
    }
    const double vsOpenssl = openssl.seconds / ours.seconds;
    std::printf("ratio vs openssl dgst -sha256: %.2f (goal >= 0.90%s)\n", vsOpenssl,
                vsOpenssl >= 0.9 ? ", met" : ", NOT met");
    std::printf("ratio vs sha256sum:            %.2f\n", sha256sum.seconds / ours.seconds);
    return 0;
}
