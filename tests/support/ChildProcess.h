#pragma once

#include <string>
#include <vector>

struct TChildResult
{
    int ExitCode = -1;  // when it exited
    int Signal = 0;     // when a signal ended it
    std::string Output; // its standard output
};

// Runs a program to its end with extra "NAME=value" environment entries and collects its
// standard output (standard error stays the test's).
TChildResult RunChild(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {});
