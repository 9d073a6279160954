#pragma once
// Helpers of the MP4 tests: M4A fixtures made by ffmpeg (AAC and ALAC, movie atom before or after the
// media data) and tagged by python3-mutagen, and the oracles: mutagen's view of the tags, ffprobe's
// acceptance and the MD5 of ffmpeg's decode.

#include "tests/formats/wave_test_support.h"

#include <cstdio>
#include <map>
#include <string>
#include "tests/support/command.h"

namespace mp4_test {

using wave_test::ReadFile;
using wave_test::Shell;
using wave_test::WriteFile;

// Standard error is dropped: the tools print their banners there.
inline std::string Capture(const std::string& command) { return nuvio_test::Capture(command + " 2>/dev/null"); }

struct Fixture {
    const char* name;
    const char* codec;  // ffmpeg encoder
    bool faststart;     // movie atom before the media data
    bool tagged;        // mutagen wrote title, artist and a cover (its meta carries a "free" reserve)
};

inline const Fixture kFixtures[] = {
    {"aac_end", "aac", false, false},         {"aac_start", "aac", true, false},
    {"alac_start", "alac", true, false},      {"aac_start_tagged", "aac", true, true},
    {"alac_end_tagged", "alac", false, true},
};

// Makes `path` as the fixture says (a 1.5 s stereo chirp at 44.1 kHz). Returns: success.
inline bool MakeFixture(const Fixture& f, const std::string& path, double seconds = 1.5)
{
    std::string command =
        "ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*(300+400*t)*t)|0.4*sin(2*PI*550*t):s=44100:d=" +
        std::to_string(seconds) + "' -c:a " + f.codec + (f.faststart ? " -movflags +faststart " : " ") + path;
    if (!Shell(command))
        return false;
    if (!f.tagged)
        return true;
    return Shell("/usr/bin/python3 -c \"import sys\nfrom mutagen.mp4 import MP4, MP4Cover\nf = MP4(sys.argv[1])\n"
                 "f['\\xa9nam'] = ['Mutagen Title']\nf['\\xa9ART'] = ['Mutagen Artist']\n"
                 "f['covr'] = [MP4Cover(b'\\xff\\xd8\\xff' + b'J' * 3000, MP4Cover.FORMAT_JPEG)]\nf.save()\" " +
                 path);
}

// mutagen's tags of the file as "key=value" lines (sorted), or "ERROR" when it cannot read it.
inline std::map<std::string, std::string> MutagenTags(const std::string& path)
{
    std::string text = Capture("/usr/bin/python3 -c \"import sys\nfrom mutagen.mp4 import MP4\nf = MP4(sys.argv[1])\n"
                               "for k, v in sorted((f.tags or {}).items()):\n"
                               "    x = v[0]\n"
                               "    if k == 'covr': x = len(bytes(x))\n"
                               "    elif isinstance(x, tuple): x = x[0]\n"
                               "    print(k.encode('unicode_escape').decode() + '=' + str(x))\nprint('OK')\" " +
                               path);
    std::map<std::string, std::string> tags;
    if (text.size() < 3 || text.compare(text.size() - 3, 3, "OK\n") != 0) {
        tags["ERROR"] = text;
        return tags;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            tags[line.substr(0, eq)] = line.substr(eq + 1);
        start = end + 1;
    }
    return tags;
}

// MD5 of the decoded audio, empty when ffmpeg cannot decode the file.
inline std::string AudioMd5(const std::string& path)
{
    std::string out = Capture("ffmpeg -v error -i " + path + " -map 0:a -f md5 -");
    return out.rfind("MD5=", 0) == 0 ? out : std::string();
}

// ffprobe's format tags ("TAG:title=..." lines) or empty when it fails.
inline std::string ProbeTags(const std::string& path)
{
    return Capture("ffprobe -v error -show_entries format_tags -of default=nw=1 " + path);
}

}  // namespace mp4_test
