#pragma once
// Damaged files of every format the program reads, for the tests of the info readers and of the
// decks: random bytes, an empty file, a file cut inside its headers (before any audio can be
// decoded) and a folder named like a song. Each comes with the status its song record must show.
// The cut files are made from short real files written by sox, lame, oggenc and ffmpeg.

#include "tests/formats/wave_test_support.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace damaged_test {

struct DamagedFile {
    std::string name;  // file name, with the format's extension
    std::string path;
    std::u16string status;  // the corrupt or unsupported message of the song record
    bool unsupported;       // the status is an unsupported one (else corrupt)
};

inline const char16_t* CorruptMessageOf(const std::string& extension)
{
    if (extension == "mp3")
        return u"Corrupt file: This mp3 contains no valid frames";
    if (extension == "wav")
        return u"Corrupt file: This wav contains no valid chunks";
    if (extension == "aiff")
        return u"Corrupt file: This aiff file has required chunks missing";
    if (extension == "ogg")
        return u"Corrupt file: This ogg file has no playable audio";
    return u"Corrupt file: This file's structure is incorrect";
}

// Writes the damaged files into `folder`. Returns: them, or an empty list when a tool is missing.
inline std::vector<DamagedFile> MakeDamagedFiles(const std::filesystem::path& folder)
{
    using wave_test::ReadFile;
    using wave_test::Shell;
    using wave_test::WriteFile;
    const std::string source = (folder / "source.wav").string();
    if (!Shell("sox -D -n -r 44100 -c 2 -b 16 " + source + " synth 1 sine 440 gain -3"))
        return {};
    struct Format {
        const char* extension;
        const char* encode;  // command that writes its last argument from the source; null: copy
        size_t cut;          // bytes kept of the encoded file: inside its headers
    } formats[] = {
        // The encoder's info frame is whole; the first audio frame after it is cut.
        {"mp3", "lame --quiet -b 128", 600},
        {"wav", nullptr, 30},
        {"aiff", "sox", 40},
        {"ogg", "oggenc -Q -o", 2500},
        // The movie atom follows the media data: the first half holds no description of it.
        {"m4a", "ffmpeg -v error -y -i", 0},
    };
    std::vector<DamagedFile> files;
    std::vector<uint8_t> noise(50000);
    uint32_t x = 2463534242u;
    for (uint8_t& b : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    for (const Format& f : formats) {
        const std::string ext = f.extension;
        const std::string good = (folder / ("good." + ext)).string();
        bool made;
        if (!f.encode)
            made = Shell("cp " + source + " " + good);
        else if (ext == "ogg")
            made = Shell(std::string(f.encode) + " " + good + " " + source);
        else if (ext == "m4a")
            made = Shell(std::string(f.encode) + " " + source + " -c:a aac " + good);
        else
            made = Shell(std::string(f.encode) + " " + source + " " + good);
        if (!made)
            return {};
        std::vector<uint8_t> bytes = ReadFile(good);
        const std::vector<uint8_t> cutFrom = bytes;
        bytes.resize(f.cut ? std::min(f.cut, bytes.size()) : bytes.size() / 2);
        std::filesystem::remove(good);
        const std::u16string corrupt = CorruptMessageOf(ext);
        auto add = [&](const std::string& name, const std::vector<uint8_t>* content, const std::u16string& status,
                       bool unsupported) {
            std::string path = (folder / name).string();
            if (content)
                WriteFile(path, *content);
            else
                std::filesystem::create_directory(path);
            files.push_back({name, path, status, unsupported});
        };
        const std::vector<uint8_t> empty;
        add("noise." + ext, &noise, corrupt, false);
        add("empty." + ext, &empty, corrupt, false);
        add("cut." + ext, &bytes, corrupt, false);
        add("folder." + ext, nullptr, u"Unsupported file: This is not a regular file", true);
        // A real file's headers and nothing after them, or less than one sample frame; for MP3 one
        // frame header followed by other bytes.
        const std::u16string noAudio = u"Corrupt file: This song contains no audio data";
        if (ext == "wav") {
            std::vector<uint8_t> header(cutFrom.begin(), cutFrom.begin() + 44);
            add("header.wav", &header, noAudio, false);
            header.push_back(0);
            header.push_back(0);
            header.push_back(0);
            add("three-bytes.wav", &header, noAudio, false);
        } else if (ext == "aiff") {
            for (size_t at = 12; at + 16 <= cutFrom.size(); ++at)
                if (!memcmp(cutFrom.data() + at, "SSND", 4)) {
                    std::vector<uint8_t> header(cutFrom.begin(), cutFrom.begin() + long(at + 16));
                    add("header.aiff", &header, noAudio, false);
                    break;
                }
        } else if (ext == "mp3") {
            std::vector<uint8_t> fake = {0xFF, 0xFB, 0x90, 0x64};
            fake.insert(fake.end(), noise.begin(), noise.begin() + 20000);
            add("one-header.mp3", &fake, corrupt, false);
        }
    }
    std::filesystem::remove(source);
    return files;
}

}  // namespace damaged_test
