#pragma once
// Helpers of the MPEG decoder tests: a temporary folder, shell tools that make fixtures, our decoder and
// libmpg123 (the reference) decoding the same bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/mpeg/mpeg_decoder.h"

namespace mpegtest {

// A folder under /tmp, removed with its contents when the object dies.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a shell command. Returns: true when it exited with 0.
bool RunCommand(const std::string& command);
// Runs a command and returns its standard output.
std::string Capture(const std::string& command);
std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Interleaved float samples (or mono) and what the decoder said about the frames.
struct Decoded {
    std::vector<float> samples;
    int channels = 0;
    int32_t sampleRate = 0;
    int audioFrames = 0;  // frames other than info frames
    int infoFrames = 0;
    int silencedFrames = 0;
    bool firstFrameIsInfo = false;
    Layer3Decoder::Statistics layer3;
    std::string corruptMessage;
};

// Decodes a whole stream held in memory with our decoder; info frames are left out of the samples (as
// libmpg123 does). `maxFrames` bounds the calls; `countBadFrames` has runs of bad frames reported, as
// the analysis of a song does.
Decoded DecodeOurs(const std::vector<uint8_t>& bytes, int maxFrames = 1000000, bool countBadFrames = false);
// Decodes a file with libmpg123 to 32-bit float, gapless processing off; `forceStereo` puts mono frames on
// both channels.
Decoded DecodeReference(const std::string& path, bool forceStereo = false);

struct Difference {
    double rms = 0;
    double max = 0;
};
Difference Compare(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace mpegtest
