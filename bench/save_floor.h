#pragma once
// The floor of a safe save, for the benchmarks of the library file: the same bytes written with plain
// buffered writes to a new file in the same folder, flushed to disk, renamed over a second name and
// the folder flushed: the least a save that never loses the old file must do.

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace save_floor {

// The bytes of `path` (empty when it cannot be read).
inline std::vector<char> ReadFile(const std::string& path)
{
    std::vector<char> bytes;
    if (FILE* in = fopen(path.c_str(), "rb")) {
        char chunk[1 << 16];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, in)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        fclose(in);
    }
    return bytes;
}

// Writes `bytes` under "<folder>/floor (safe)", fsyncs it, renames it over "<folder>/floor" and
// fsyncs the folder. Returns: the seconds on the wall, or -1 when a step failed.
inline double WriteSyncRename(const std::string& folder, const std::vector<char>& bytes)
{
    const std::string safe = folder + "/floor (safe)", target = folder + "/floor";
    const auto start = std::chrono::steady_clock::now();
    FILE* out = fopen(safe.c_str(), "wb");
    if (!out)
        return -1;
    bool ok = true;
    constexpr size_t kPiece = 1 << 16;
    for (size_t at = 0; ok && at < bytes.size(); at += kPiece) {
        const size_t n = bytes.size() - at < kPiece ? bytes.size() - at : kPiece;
        ok = fwrite(bytes.data() + at, 1, n, out) == n;
    }
    ok = fflush(out) == 0 && fsync(fileno(out)) == 0 && ok;
    ok = fclose(out) == 0 && ok;
    ok = ok && rename(safe.c_str(), target.c_str()) == 0;
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ok = dir >= 0 && fsync(dir) == 0 && ok;
    if (dir >= 0)
        close(dir);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? seconds : -1;
}

}  // namespace save_floor
