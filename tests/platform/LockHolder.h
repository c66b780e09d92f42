#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// Another process that holds the file open with a lock, as the running game
// holds data.pak, until the test lets it go.
class LockHolder
{
public:
    LockHolder(const std::string& path, int operation)
    {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = open(path.c_str(), O_RDWR);
            const char locked = fd >= 0 && flock(fd, operation) == 0 ? 'y' : 'n';
            if (write(ready[1], &locked, 1) != 1)
                _exit(1);
            char ignored;
            while (read(release[0], &ignored, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        releaseFd = release[1];
        char locked = 'n';
        holding = read(ready[0], &locked, 1) == 1 && locked == 'y';
        close(ready[0]);
    }

    ~LockHolder()
    {
        if (releaseFd >= 0)
            close(releaseFd);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }

    bool holding = false;

private:
    pid_t pid = -1;
    int releaseFd = -1;
};
#endif
