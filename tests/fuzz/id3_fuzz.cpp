// libFuzzer target: the ID3 tag reader over any bytes (a tag at the start, a trailer at the end),
// its picture and overview passes, and building a new tag from what was read.

#include "foundation/file_reader.h"
#include "metadata/id3_tag_file.h"
#include "metadata/song_info.h"

#include <cstdint>
#include <cstdio>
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
    if (size == 0)
        return 0;
    std::vector<uint8_t> copy(data, data + size);
    FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
    if (!stream)
        return 0;
    {
        FuzzSong record;
        FuzzSong* song = &record;
        CID3TagFile tag;
        Vorlan::CFileReader file(stream);
        if (size >= 128 && file.SeekEnd(-128))
            tag.ReadID3v1(&file, song);
        file.SeekSet(0);
        int position = 0;
        tag.ReadTag(&file, song, &position);
        file.SeekSet(0);
        position = 0;
        tag.ReadPictureLocation(&file, song, &position);
        file.SeekSet(0);
        position = 0;
        tag.ReadOverview(&file, song, &position);
        file.SeekSet(0);
        std::vector<uint8_t> rebuilt;
        int oldTotal = 0;
        tag.BuildTag(&file, song, 0, &rebuilt, &oldTotal);
    }
    fclose(stream);
    return 0;
}
