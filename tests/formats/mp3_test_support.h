#pragma once
// Helpers of the MP3 track tests: fixtures made by sox and the encoders, a song record held for the
// test's scope, the frame walk run to its end, and what ffprobe and ffmpeg say about a file.
#include "formats/mp3_info.h"
#include "metadata/song_frame_index.h"
#include "tests/formats/mpeg_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace mp3test {

using mpegtest::Capture;
using mpegtest::ReadFile;
using mpegtest::RunCommand;
using mpegtest::WriteFile;

// Writes the bytes (none included) to a new file. Returns: false on failure.
inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Makes `path` from a sox signal ("synth 2 sine 440") and an encoder command with %s for the WAV and
// the output. Returns: false when a tool failed.
inline bool MakeFixture(const std::string& path, int rate, int channels, const std::string& signal,
                        const std::string& encoder)
{
    std::string wav = path + ".wav";
    if (!RunCommand("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " '" + wav + "' " +
                    signal + " 2>/dev/null"))
        return false;
    char command[1024];
    snprintf(command, sizeof command, encoder.c_str(), wav.c_str(), path.c_str());
    bool ok = RunCommand(std::string(command) + " >/dev/null 2>&1");
    std::remove(wav.c_str());
    return ok;
}

// A song record and a reference on its frame index for the scope of a test.
struct Song {
    explicit Song(const std::string& path) : info(new CMp3Info(0, Wide(path).c_str(), false))
    {
        info->AddRef();
        index = info->RetainFrameIndex();
    }
    ~Song()
    {
        index->Release();
        info->Release();
    }
    // Runs the index task until the properties are published. Returns: false when it does not end.
    bool Walk(int maxSteps = 1000000)
    {
        for (int i = 0; i < maxSteps && !info->ArePropertiesKnown(); ++i)
            info->DoTask();
        return info->ArePropertiesKnown();
    }
    std::vector<uint32_t> Offsets() const
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < index->GetFrameCount(); ++i)
            v.push_back(index->GetFrameOffset(i));
        return v;
    }
    std::string Corrupt() const
    {
        std::string s;
        for (const char16_t* p = info->GetCorruptMessage(); p && *p; ++p)
            s.push_back(char(*p));
        return s;
    }
    CMp3Info* info;
    CSongFrameIndex* index;
};

// The byte offsets of the audio frames ffmpeg's demuxer finds (it leaves an encoder's info frame out).
inline std::vector<uint32_t> FfprobePositions(const std::string& path)
{
    std::string out =
        Capture("ffprobe -v error -select_streams a:0 -show_entries packet=pos -of csv=p=0 '" + path + "'");
    std::vector<uint32_t> v;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        if (end > at)
            v.push_back(uint32_t(strtoul(out.c_str() + at, nullptr, 10)));
        at = end + 1;
    }
    return v;
}

// The MD5 ffmpeg gives the decoded audio of a file.
inline std::string AudioMd5(const std::string& path)
{
    return Capture("ffmpeg -v error -i '" + path + "' -map 0:a -f md5 - 2>/dev/null");
}

}  // namespace mp3test
