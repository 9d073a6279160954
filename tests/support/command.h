#pragma once
// Runs a shell command and returns everything it wrote to standard output (binary-safe); an empty
// string when the command cannot be started.

#include <cstdio>
#include <string>

namespace nuvio_test {

inline std::string Capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

}  // namespace nuvio_test
