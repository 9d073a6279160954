#pragma once
// Reads the raw 32-bit float samples an ALSA "file" device wrote during a test.

#include <cstdio>
#include <string>
#include <vector>

namespace nuvio_test {

// Returns: every sample of the file, or none when it does not exist.
inline std::vector<float> ReadRawFloats(const std::string& path)
{
    std::vector<float> samples;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return samples;
    float buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, sizeof(float), 4096, f)) > 0)
        samples.insert(samples.end(), buffer, buffer + n);
    std::fclose(f);
    return samples;
}

}  // namespace nuvio_test
