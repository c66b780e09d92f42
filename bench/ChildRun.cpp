#include "bench/ChildRun.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace vorn::bench {

namespace {

void writeAll(int fd, const void* data, std::size_t length)
{
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written <= 0)
            return;
        bytes += written;
        length -= std::size_t(written);
    }
}

std::string readAll(int fd)
{
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got <= 0)
            return out;
        out.append(buffer, std::size_t(got));
    }
}

[[noreturn]] void runChild(int fd, const std::function<bool(std::string&)>& work)
{
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work(text);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const char flag = ok ? 1 : 0;
    writeAll(fd, &flag, 1);
    writeAll(fd, &seconds, sizeof(seconds));
    writeAll(fd, text.data(), text.size());
    ::close(fd);
    ::_exit(0);
}

} // namespace

ChildRun runInChild(const std::function<bool(std::string& text)>& work)
{
    ChildRun run;
    int fds[2];
    if (::pipe(fds) != 0) {
        run.text = "cannot create a pipe";
        return run;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        runChild(fds[1], work);
    }
    ::close(fds[1]);
    const std::string reply = pid > 0 ? readAll(fds[0]) : std::string();
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || reply.size() < 1 + sizeof(double)) {
        run.text = "the child process failed";
        return run;
    }
    run.ok = reply[0] == 1;
    std::memcpy(&run.seconds, reply.data() + 1, sizeof(double));
    run.text = reply.substr(1 + sizeof(double));
    run.peakRssMiB = double(usage.ru_maxrss) / 1024.0;
    return run;
}

} // namespace vorn::bench
