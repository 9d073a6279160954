// libFuzzer target: the decoders of the program's tag payloads over any bytes: the markers binary and
// its base64 text, and the overview, beat-grid, automatic-tags, video and analysis bodies.

#include "metadata/markers_codec.h"
#include "metadata/song_info.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class FuzzSong : public CSongInfo {
public:
    FuzzSong() : CSongInfo(0, u"/fuzz/song.mp3", false) {}
    void ReadStoredOverview() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exact-length copies, so that any read past the input is caught.
    std::vector<uint8_t> bytes(data, data + size);
    FuzzSong record;
    FuzzSong* song = &record;
    CMarkersCodec::ParseMarkers2(song, int(bytes.size()), bytes.data(), size > 0 && (data[0] & 1));
    CMarkersCodec::DecodeMarkers2(song, int(bytes.size()), reinterpret_cast<const char*>(bytes.data()), false);
    // The same bytes as the data of each body.
    const char* descriptions[] = {kOverviewDescription, kBeatGridDescription, kAutotagsDescription,
                                  kVidAssocDescription, kVidEffexDescription, kAnalysisDescription};
    for (const char* description : descriptions) {
        std::vector<uint8_t> body(kPayloadHeaderSize + size);
        CMarkersCodec::WriteHeader(body.data(), description, size > 1 ? data[1] % 3 : 1, size > 2 ? data[2] % 6 : 0);
        if (size)
            memcpy(body.data() + kPayloadHeaderSize, data, size);
        int n = int(body.size());
        CMarkersCodec::ReadOverviewBody(song, body.data(), n, true);
        CMarkersCodec::ReadBeatGridBody(song, body.data(), n);
        double bpm, gain, adjust;
        bool hasAdjust;
        CMarkersCodec::ReadAutotagsBody(body.data(), n, &bpm, &gain, &adjust, &hasAdjust);
        CMarkersCodec::ReadVidAssocBody(song, body.data(), n, size > 3 ? data[3] % 4 : 0);
        CMarkersCodec::ReadVidEffexBody(song, body.data(), n);
        CMarkersCodec::ReadAnalysisBody(song, body.data(), n);
    }
    // Whatever was read builds again.
    uint8_t* binary = nullptr;
    int binarySize = 0;
    if (CMarkersCodec::BuildMarkers2(song, -1, &binary, &binarySize))
        delete[] binary;
    return 0;
}
