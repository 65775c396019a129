#pragma once
// A pipe between a test and a process it forks: one byte a message ("ready", "go").
#include <gtest/gtest.h>

#include <unistd.h>

struct Pipe
{
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    void Put(char c) { (void)!write(fd[1], &c, 1); }
    char Get()
    {
        char c = 0;
        return read(fd[0], &c, 1) == 1 ? c : 0;
    }
};
