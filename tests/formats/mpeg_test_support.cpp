/*
 * Decodes MPEG audio in two independent ways, with the project's own decoder and with libmpg123,
 * and measures how far the two sample streams lie apart. Both decode functions fill a Decoded with
 * interleaved floats, so Compare can walk the two vectors index by index. Our side takes bytes in
 * memory and the reference takes a path, so altered bytes have to go through WriteFile before the
 * reference can see them. A stream that cannot be opened shows as an empty result with zero
 * channels, not as an error.
 */
#include "tests/formats/mpeg_test_support.h"

#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include "tests/support/command.h"

namespace mpegtest {

TempFolder::TempFolder()
{
    // mkdtemp replaces the X's in place, so this must be a writable array. When it fails, m_path
    // stays empty and the destructor has nothing to remove.
    char pattern[] = "/tmp/nuvio-mpeg-XXXXXX";
    if (mkdtemp(pattern))
        m_path = pattern;
}

TempFolder::~TempFolder()
{
    if (!m_path.empty())
        RunCommand("rm -rf '" + m_path + "'");
}

bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Capture(const std::string& command) { return nuvio_test::Capture(command); }

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that the file is closed even after a short write; an
    // error that shows only when buffers are flushed counts as a failure too.
    return fclose(f) == 0 && ok;
}

Decoded DecodeOurs(const std::vector<uint8_t>& bytes, int maxFrames, bool countBadFrames)
{
    Decoded result;
    // An exact-size heap copy, so that AddressSanitizer sees any read past the end.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty())
        memcpy(copy.get(), bytes.data(), bytes.size());
    MpegStreamSummary summary;
    if (!ProbeMpegStream(std::make_unique<MemoryByteSource>(copy.get(), bytes.size()), &summary))
        return result;
    MpegDecoder decoder;
    // The source given to the probe is gone by now, so the decoder gets a new one that starts
    // again at the first byte.
    if (!decoder.Open(std::make_unique<MemoryByteSource>(copy.get(), bytes.size()), summary, nullptr))
        return result;
    decoder.SetCountBadFrames(countBadFrames);
    result.channels = decoder.IsMonoOutput() ? 1 : 2;
    result.sampleRate = summary.sampleRate;
    std::vector<float> left(1152), right(1152);
    for (int frame = 0; frame < maxFrames; ++frame) {
        int n = decoder.DecodeFrame(left.data(), right.data());
        if (n == 0)
            break;
        MpegDecoder::FrameStatus status = decoder.GetLastFrameStatus();
        if (status == MpegDecoder::FrameStatus::kInfoFrame) {
            if (frame == 0)
                result.firstFrameIsInfo = true;
            ++result.infoFrames;
            continue;
        }
        ++result.audioFrames;
        if (status == MpegDecoder::FrameStatus::kSilenced)
            ++result.silencedFrames;
        // n counts the samples of both channels together: 2304 in stereo means 1152 from each
        // side.
        int perChannel = n / result.channels;
        for (int i = 0; i < perChannel; ++i) {
            result.samples.push_back(left[i]);
            if (result.channels == 2)
                result.samples.push_back(right[i]);
        }
    }
    if (decoder.GetLayer3Decoder())
        result.layer3 = decoder.GetLayer3Decoder()->GetStatistics();
    if (decoder.GetCorruptMessage())
        result.corruptMessage = decoder.GetCorruptMessage();
    return result;
}

Decoded DecodeReference(const std::string& path, bool forceStereo)
{
    Decoded result;
    // A function static, so the library is initialised once per process and later calls reuse the
    // outcome.
    static const bool initialised = mpg123_init() == MPG123_OK;
    if (!initialised)
        return result;
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (!handle)
        return result;
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET | (forceStereo ? MPG123_FORCE_STEREO : 0),
                 0);
    mpg123_format_none(handle);
    const long rates[] = {16000, 22050, 24000, 32000, 44100, 48000};
    for (long rate : rates)
        mpg123_format(handle, rate, forceStereo ? MPG123_STEREO : MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(handle, path.c_str()) == MPG123_OK) {
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(handle, &rate, &channels, &encoding);
        result.channels = channels;
        result.sampleRate = static_cast<int32_t>(rate);
        std::vector<unsigned char> buffer(65536);
        for (;;) {
            size_t done = 0;
            int r = mpg123_read(handle, buffer.data(), buffer.size(), &done);
            const float* f = reinterpret_cast<const float*>(buffer.data());
            // The samples are stored before the status is looked at, because a read that ends the
            // stream or announces a format may still deliver data.
            result.samples.insert(result.samples.end(), f, f + done / sizeof(float));
            if (r == MPG123_NEW_FORMAT)
                continue;
            if (r != MPG123_OK)
                break;
        }
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return result;
}

Difference Compare(const std::vector<float>& a, const std::vector<float>& b)
{
    Difference d;
    // Only the common length is compared, and an empty side gives zero differences, so callers
    // have to check the sizes themselves. Errors of 3 and 4 give an rms of sqrt(25 / 2), about
    // 3.54, and a max of 4.
    size_t n = a.size() < b.size() ? a.size() : b.size();
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        double e = double(a[i]) - double(b[i]);
        sum += e * e;
        // fmax passes over a NaN, so a NaN sample shows in rms but not in max.
        d.max = std::fmax(d.max, std::fabs(e));
    }
    d.rms = n ? std::sqrt(sum / double(n)) : 0;
    return d;
}

}  // namespace mpegtest
