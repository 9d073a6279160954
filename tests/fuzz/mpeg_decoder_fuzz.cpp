// Fuzz target for the MPEG audio frame parser and decoder: any bytes, opened with the stream's own summary
// or with a summary taken from the input (so frames of another layer or mode meet the decoder), decoded to
// the end and sought. Every call must return whole frames of finite samples within -1 to 1.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/mpeg/mpeg_decoder.h"

namespace {

void CheckSamples(const float* samples, int count)
{
    for (int i = 0; i < count; ++i)
        if (!(samples[i] >= -1.0f && samples[i] <= 1.0f))
            abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t control = data[0];
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1;

    MpegStreamSummary summary;
    if (!ProbeMpegStream(std::make_unique<MemoryByteSource>(bytes, length), &summary))
        return 0;
    if (control & 0x80) {
        // Open with another layer, mode or version than the first frame's.
        summary.layer = 1 + (control & 3) % 3;
        summary.mode = (control >> 2) & 3;
        summary.version = (control >> 4) & 1;
    }
    MpegDecoder decoder;
    if (!decoder.Open(std::make_unique<MemoryByteSource>(bytes, length), summary, nullptr))
        return 0;
    decoder.SetCountBadFrames(control & 0x40);
    const int perFrame = decoder.GetSamplesPerFrame();
    const int expected = decoder.IsMonoOutput() ? perFrame : 2 * perFrame;
    std::vector<float> left(1152), right(1152);
    std::vector<int64_t> offsets;
    for (int frame = 0; frame < 2000; ++frame) {
        offsets.push_back(decoder.GetFrameStart());
        int n = decoder.DecodeFrame(left.data(), right.data());
        if (n == 0)
            break;
        if (n != expected)
            abort();
        CheckSamples(left.data(), perFrame);
        if (!decoder.IsMonoOutput())
            CheckSamples(right.data(), perFrame);
    }
    // Seek back to frames found on the way and decode a little from there.
    for (size_t i = 0; i < offsets.size() && i < 4; ++i) {
        size_t pick = (size_t(control) * 7 + i * 13) % offsets.size();
        if (!decoder.Seek(offsets[pick], uint32_t(pick)))
            continue;
        for (int frame = 0; frame < 3; ++frame) {
            int n = decoder.DecodeFrame(left.data(), right.data());
            if (n == 0)
                break;
            if (n != expected)
                abort();
            CheckSamples(left.data(), perFrame);
        }
    }
    return 0;
}
