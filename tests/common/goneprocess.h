#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// The id of a child process that has ended and been reaped: it stands for a
// writer killed in the middle of its work. -1 when no child could be made.
inline pid_t GoneProcessId()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return child;
}
