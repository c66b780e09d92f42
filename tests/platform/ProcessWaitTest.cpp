#include "platform/ProcessWait.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using vorn::platform::ProcessWaitResult;
using vorn::platform::waitForProcessEnd;

namespace {

pid_t startChild(unsigned sleepSeconds)
{
    const pid_t pid = fork();
    if (pid == 0) {
        sleep(sleepSeconds);
        _exit(0);
    }
    return pid;
}

} // namespace

TEST(ProcessWait, EndedProcessIsSeenEvenBeforeItIsReaped)
{
    const pid_t child = startChild(0);
    EXPECT_EQ(ProcessWaitResult::Ended, waitForProcessEnd(child, 5000));
    waitpid(child, nullptr, 0);
}

TEST(ProcessWait, RunningProcessTimesOut)
{
    const pid_t child = startChild(30);
    EXPECT_EQ(ProcessWaitResult::TimedOut, waitForProcessEnd(child, 100));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(ProcessWait, MissingProcessIsNotWaitedFor)
{
    const pid_t child = startChild(0);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(ProcessWaitResult::NotOpened, waitForProcessEnd(child, 5000));
    EXPECT_EQ(ProcessWaitResult::NotOpened, waitForProcessEnd(-1, 5000));
}
#endif

TEST(ProcessWait, CurrentProcessIdIsPositive)
{
    EXPECT_GT(vorn::platform::currentProcessId(), 0);
}

TEST(ProcessWait, OwnRunningProcessTimesOut)
{
    EXPECT_EQ(vorn::platform::ProcessWaitResult::TimedOut,
              vorn::platform::waitForProcessEnd(vorn::platform::currentProcessId(), 50));
}
