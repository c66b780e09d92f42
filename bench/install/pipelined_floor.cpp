// The pipelined floor of a fresh install: the least a program that checks
// every part must do on this machine. The parts come one after the other over
// one HTTP/1.1 connection to the server on loopback; this thread reads the
// socket and appends each piece to one file, a second thread hashes the
// pieces once they are written, and a third syncs the file each time a part
// is in, while the next part downloads. The last part's sync comes once every
// digest is in: it is the one the install waits for. Each part's SHA-256 is
// checked against the list, and the program exits 0 only when all match.
//
//   vorn-bench-pipelined-floor PORT TARGET PATH SHA256 [PATH SHA256]...
#include "bench/install/WorkQueue.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using vorn::bench::WorkQueue;

constexpr std::size_t kPieceBytes = 1 << 20;
// Pieces written and not yet hashed: how far the hashing may fall behind.
constexpr int kPieceCount = 32;
constexpr std::size_t kHeadBytes = 64 << 10;

struct Part
{
    std::string path;
    std::string sha256; // lower-case hex
};

// A piece appended to the file, for the hashing thread; one without data
// ends the work.
struct Piece
{
    unsigned char* data = nullptr;
    std::size_t length = 0;
    bool endsPart = false;
};

struct Connection
{
    int fd = -1;
    int port = 0;
    std::string pending; // body bytes that came with the head
};

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool writeAll(int fd, const void* data, std::size_t length)
{
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= std::size_t(written);
    }
    return true;
}

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// Sends the request and reads the answer's head: the body's length, or -1
// for anything but a 200 with a Content-Length.
long long requestPart(Connection& connection, const std::string& path)
{
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(connection.port) +
                                "\r\n\r\n";
    if (!writeAll(connection.fd, request.data(), request.size()))
        return -1;
    std::string head;
    std::vector<char> buffer(kHeadBytes);
    std::size_t end = std::string::npos;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        if (head.size() > kHeadBytes)
            return -1;
        const ssize_t got = ::recv(connection.fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return -1;
        head.append(buffer.data(), std::size_t(got));
    }
    connection.pending = head.substr(end + 4);
    head = lowered(head.substr(0, end + 2));
    const std::string field = "\r\ncontent-length:";
    const std::size_t length = head.find(field);
    if (head.compare(0, 13, "http/1.1 200 ") != 0 || length == std::string::npos)
        return -1;
    return std::atoll(head.c_str() + length + field.size());
}

// Fills `data` with the next `length` bytes of the body.
bool receive(Connection& connection, unsigned char* data, std::size_t length)
{
    const std::size_t held = std::min(length, connection.pending.size());
    std::memcpy(data, connection.pending.data(), held);
    connection.pending.erase(0, held);
    for (std::size_t done = held; done < length;) {
        const ssize_t got = ::recv(connection.fd, data + done, length - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += std::size_t(got);
    }
    return true;
}

// Appends one part to the file, handing each written piece to the hashing
// thread.
bool fetchPart(Connection& connection, const Part& part, int file,
               WorkQueue<unsigned char*>& freePieces, WorkQueue<Piece>& written)
{
    long long remaining = requestPart(connection, part.path);
    if (remaining < 0)
        return false;
    do {
        const std::size_t length =
            std::size_t(std::min<long long>(remaining, (long long)kPieceBytes));
        unsigned char* data = freePieces.pop();
        if (!receive(connection, data, length) || !writeAll(file, data, length)) {
            freePieces.push(data);
            return false;
        }
        remaining -= (long long)length;
        written.push({data, length, remaining == 0});
    } while (remaining > 0);
    return true;
}

std::string hex(const unsigned char* data, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

// Hashes the written pieces in order and checks each part's digest against
// the list: empty when every part matched.
std::string checkParts(const std::vector<Part>& parts, WorkQueue<Piece>& written,
                       WorkQueue<unsigned char*>& freePieces)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return "no SHA-256 from libcrypto";
    std::size_t checked = 0;
    std::string failure;
    for (Piece piece = written.pop(); piece.data; piece = written.pop()) {
        EVP_DigestUpdate(context.get(), piece.data, piece.length);
        freePieces.push(piece.data);
        if (!piece.endsPart)
            continue;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context.get(), digest, &length);
        const std::string text = hex(digest, length);
        if (failure.empty() && text != parts[checked].sha256)
            failure = parts[checked].path + " came with SHA-256 " + text + ", listed " +
                      parts[checked].sha256;
        EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
        ++checked;
    }
    if (failure.empty() && checked != parts.size())
        failure =
            std::to_string(checked) + " of " + std::to_string(parts.size()) + " parts were checked";
    return failure;
}

// Syncs the file each time a part is in, while the next one downloads.
bool syncParts(int file, WorkQueue<bool>& partsWritten)
{
    bool ok = true;
    while (partsWritten.pop())
        ok = ::fdatasync(file) == 0 && ok;
    return ok;
}

std::string install(Connection& connection, const std::vector<Part>& parts, int file)
{
    std::vector<std::unique_ptr<unsigned char[]>> pool;
    WorkQueue<unsigned char*> freePieces;
    for (int i = 0; i < kPieceCount; ++i) {
        pool.push_back(std::make_unique<unsigned char[]>(kPieceBytes));
        freePieces.push(pool.back().get());
    }
    WorkQueue<Piece> written;
    WorkQueue<bool> partsWritten;
    std::string checkFailure;
    bool synced = true;
    std::thread checker([&] { checkFailure = checkParts(parts, written, freePieces); });
    std::thread syncer([&] { synced = syncParts(file, partsWritten); });
    std::string failure;
    for (std::size_t i = 0; i < parts.size() && failure.empty(); ++i) {
        if (!fetchPart(connection, parts[i], file, freePieces, written))
            failure = "cannot fetch " + parts[i].path;
        else if (i + 1 < parts.size())
            partsWritten.push(true);
    }
    written.push({});
    partsWritten.push(false);
    checker.join();
    syncer.join();
    if (failure.empty())
        failure = checkFailure;
    if (failure.empty() && (!synced || ::fdatasync(file) != 0))
        failure = "cannot sync the file";
    return failure;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 5 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s PORT TARGET PATH SHA256 [PATH SHA256]...\n", argv[0]);
        return 2;
    }
    std::vector<Part> parts;
    for (int i = 3; i + 1 < argc; i += 2)
        parts.push_back({argv[i], lowered(argv[i + 1])});
    Connection connection;
    connection.port = std::atoi(argv[1]);
    connection.fd = connectTo(connection.port);
    const int file = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string failure;
    if (connection.fd < 0)
        failure = "cannot connect to port " + std::string(argv[1]);
    else if (file < 0)
        failure = "cannot write " + std::string(argv[2]);
    else
        failure = install(connection, parts, file);
    if (file >= 0)
        ::close(file);
    if (connection.fd >= 0)
        ::close(connection.fd);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    return 0;
}
