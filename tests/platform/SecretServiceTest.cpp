#include "platform/SecretService.h"
#include "tests/platform/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using vorn::platform::lookupSecret;
using vorn::platform::SecretLookup;
using vorn::platform::storeSecret;

namespace {

class SecretServiceTest : public TemporaryFolderTest
{
protected:
    SecretServiceTest() : TemporaryFolderTest("vorn-secret-") {}
};

// A session bus that takes the connection and then never says a word, as a
// keyring waiting on a prompt nobody answers looks to its caller.
int silentBus(const std::string& path)
{
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 8) != 0)
        return -1;
    return listener;
}

// How many times a client connected: each try of the bus leaves one.
int connectionsTo(int listener)
{
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
    int count = 0;
    for (int connection; (connection = accept(listener, nullptr, nullptr)) >= 0; ++count)
        close(connection);
    return count;
}

// The exit status of the child, or -1 when it is still running after the
// given time (it is then killed).
int statusWithin(pid_t child, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

} // namespace

// A keyring that never answers must not hold the launcher up for good, and
// is not asked again once it has not answered.
TEST_F(SecretServiceTest, AKeyringThatNeverAnswersIsGivenUpForTheProcess)
{
    const std::string bus = (folder / "bus").string();
    const int listener = silentBus(bus);
    ASSERT_GE(listener, 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
        std::string value;
        const bool gaveUp = lookupSecret("token-key", value) == SecretLookup::Unavailable &&
                            !storeSecret("token-key", "test key", "value") &&
                            lookupSecret("token-key", value) == SecretLookup::Unavailable;
        _exit(gaveUp ? 0 : 1);
    }
    EXPECT_EQ(statusWithin(child, std::chrono::seconds(60)), 0);
    EXPECT_EQ(connectionsTo(listener), 1);
    close(listener);
}
