// Runs a shell command of a test (a reader of the files the engine wrote,
// such as pdftotext) and gives back what it wrote to standard output.
#pragma once

#include <cstdio>
#include <string>

inline std::string run_command(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}
