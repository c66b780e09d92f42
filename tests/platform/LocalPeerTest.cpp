#include "platform/LocalPeer.h"

#include <gtest/gtest.h>

using vorn::platform::peerIsCurrentUser;

#ifdef _WIN32
#include <windows.h>

#include <string>

namespace {

std::wstring uniquePipeName()
{
    return L"\\\\.\\pipe\\vorn-local-peer-test-" + std::to_wstring(GetCurrentProcessId());
}

} // namespace

TEST(LocalPeer, PipeOfOursIsTheCurrentUsers)
{
    const std::wstring name = uniquePipeName();
    HANDLE server =
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, server);
    HANDLE client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, client);

    EXPECT_TRUE(peerIsCurrentUser(reinterpret_cast<std::intptr_t>(client)));
    CloseHandle(client);
    CloseHandle(server);
}

TEST(LocalPeer, HandleThatIsNoPipeIsNobodys)
{
    EXPECT_FALSE(peerIsCurrentUser(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)));
    EXPECT_FALSE(peerIsCurrentUser(0));
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, event);
    EXPECT_FALSE(peerIsCurrentUser(reinterpret_cast<std::intptr_t>(event)));
    CloseHandle(event);
}

#else
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// A listener on an abstract socket name, in a child process that runs as
// the given user (or as we do, with uid -1), until the test is done with it.
class Listener
{
public:
    explicit Listener(uid_t uid)
    {
        address.sun_family = AF_UNIX;
        const std::string name = "vorn-local-peer-test-" + std::to_string(getpid());
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

        int ready[2];
        int done[2];
        if (pipe(ready) != 0 || pipe(done) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(done[1]);
            serve(uid, ready[1], done[0]);
        }
        close(ready[1]);
        close(done[0]);
        finish = done[1];
        char byte = 0;
        listening = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }

    ~Listener()
    {
        if (pid <= 0)
            return;
        close(finish);
        waitpid(pid, nullptr, 0);
    }

    // A socket connected to the listener, or -1.
    int connect() const
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return fd;
        if (fd >= 0)
            close(fd);
        return -1;
    }

    bool listening = false;

private:
    [[noreturn]] void serve(uid_t uid, int ready, int done)
    {
        if (uid != static_cast<uid_t>(-1) && setuid(uid) != 0)
            _exit(1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
            listen(fd, 1) != 0)
            _exit(1);
        const char byte = 1;
        if (write(ready, &byte, 1) != 1)
            _exit(1);
        char ignored;
        while (read(done, &ignored, 1) > 0) {
        }
        _exit(0);
    }

    sockaddr_un address{};
    socklen_t length = 0;
    pid_t pid = -1;
    int finish = -1;
};

} // namespace

class LocalPeerListener : public ::testing::TestWithParam<bool>
{};

TEST_P(LocalPeerListener, OnlyAListenerOfTheCurrentUserCounts)
{
    const bool asNobody = GetParam();
    uid_t uid = static_cast<uid_t>(-1);
    if (asNobody) {
        if (geteuid() != 0)
            GTEST_SKIP() << "running a listener as another user needs root";
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nullptr, nobody);
        uid = nobody->pw_uid;
    }
    const Listener listener(uid);
    ASSERT_TRUE(listener.listening);
    const int fd = listener.connect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(!asNobody, peerIsCurrentUser(fd));
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(LocalPeer, LocalPeerListener, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AnotherUser" : "CurrentUser";
                         });

TEST(LocalPeer, DescriptorWithoutAPeerIsNobodys)
{
    EXPECT_FALSE(peerIsCurrentUser(-1));
    const int unconnected = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(unconnected, 0);
    EXPECT_FALSE(peerIsCurrentUser(unconnected));
    close(unconnected);
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    EXPECT_FALSE(peerIsCurrentUser(ends[0]));
    close(ends[0]);
    close(ends[1]);
}
#endif
