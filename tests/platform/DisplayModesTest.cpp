#include "platform/DisplayModes.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using vorn::platform::DisplayMode;
using vorn::platform::systemDisplayModes;

namespace {

// A private X server for one test. Xvfb picks a free display number itself and
// writes it to the pipe once it accepts clients, so nothing needs to wait.
class VirtualDisplay
{
public:
    explicit VirtualDisplay(const std::string& screen)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buffer[32] = {};
        const ssize_t length = m_pid > 0 ? read(fds[0], buffer, sizeof(buffer) - 1) : 0;
        close(fds[0]);
        if (length > 0)
            m_name = ":" + std::to_string(std::atoi(buffer));
    }

    ~VirtualDisplay()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }

    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

bool contains(const std::vector<DisplayMode>& modes, int width, int height, int bits)
{
    return std::any_of(modes.begin(), modes.end(), [&](const DisplayMode& mode) {
        return mode.width == width && mode.height == height && mode.bitsPerPixel == bits;
    });
}

} // namespace

TEST(DisplayModes, NoDisplayServerIsReportedAsUnknown)
{
    setenv("DISPLAY", ":32767", 1);
    EXPECT_FALSE(systemDisplayModes().has_value());
}

struct ScreenCase
{
    const char* name;
    const char* screen;
    int width;
    int height;
    int bitsPerPixel;
};

void PrintTo(const ScreenCase& screenCase, std::ostream* out)
{
    *out << screenCase.screen;
}

class DisplayModesOnScreen : public testing::TestWithParam<ScreenCase>
{};

// Depth 24 is stored in 32-bit pixels and must read as such; a 16-bit screen
// stays 16-bit.
TEST_P(DisplayModesOnScreen, ReportsTheModeWithItsPixelSize)
{
    const ScreenCase& param = GetParam();
    std::optional<std::vector<DisplayMode>> modes;
    // Under load a fresh server can take seconds to accept its first client,
    // and now and then one never does: a server of its own is tried again.
    for (int server = 0; !modes && server < 3; ++server) {
        VirtualDisplay display(param.screen);
        if (display.name().empty())
            GTEST_SKIP() << "Xvfb is not available";
        setenv("DISPLAY", display.name().c_str(), 1);
        modes = systemDisplayModes();
        for (int attempt = 0; !modes && attempt < 200; ++attempt) {
            usleep(50 * 1000);
            modes = systemDisplayModes();
        }
    }
    ASSERT_TRUE(modes.has_value());
    EXPECT_TRUE(contains(*modes, param.width, param.height, param.bitsPerPixel));
}

INSTANTIATE_TEST_SUITE_P(Xvfb, DisplayModesOnScreen,
                         testing::Values(ScreenCase{"Depth24", "1920x1080x24", 1920, 1080, 32},
                                         ScreenCase{"Depth16", "1600x900x16", 1600, 900, 16}),
                         [](const testing::TestParamInfo<ScreenCase>& info) {
                             return std::string(info.param.name);
                         });
#endif
