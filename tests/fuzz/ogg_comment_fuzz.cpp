// Feeds arbitrary bytes to the Ogg Vorbis comment handling: as comment lines applied to a song and
// written back (the program's comment codecs), and as a file read by the info, the reader and the
// comment-header rewrite. None may crash, hang or read outside its input.
#include "formats/ogg_vorbis_buffer_reader.h"
#include "formats/ogg_vorbis_comments.h"
#include "formats/ogg_vorbis_info.h"
#include "formats/ogg_vorbis_tag_writer.h"
#include "metadata/song_overview.h"
#include "metadata/tag_writer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path = "/tmp/nuvio-ogg-fuzz-" + std::to_string(getpid()) + ".ogg";
    std::u16string wide(path.begin(), path.end());

    // The comment codecs: one comment per line.
    std::vector<std::string> comments;
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            comments.push_back(line);
            line.clear();
        } else {
            line.push_back(char(data[i]));
        }
    }
    comments.push_back(line);
    COggVorbisInfo* song = new COggVorbisInfo(0, wide.c_str(), false);
    song->AddRef();
    OggVorbisComments::Apply(song, comments);
    if (const char* overview = COggVorbisInfo::FindComment(comments, "VORLAN_OVERVIEW")) {
        song->RetainOverview();
        COggVorbisInfo::DecodeOverviewText(song, overview);
        song->ReleaseOverview();
    }
    COggVorbisTagWriter::BuildComments(song, &comments);
    song->Release();

    // The file.
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    COggVorbisInfo* info = new COggVorbisInfo(0, wide.c_str(), false);
    info->AddRef();
    info->ReadInfo();
    info->ReadStoredOverview();
    if (info->ArePropertiesKnown()) {
        COggVorbisBufferReader* reader = new COggVorbisBufferReader(info, nullptr, false);
        std::vector<float> left(4096), right(4096);
        int64_t frames = int64_t(info->GetSampleCount());
        for (int64_t at = 0; at < frames && at < (1 << 18); at += 4096)
            reader->ReadSplit(left.data(), right.data(), at, 4096);
        delete reader;
    }
    CTagWriter* writer = info->CreateTagWriter();
    for (int step = 0; step < 10000 && !writer->IsFinished(); ++step)
        writer->RewriteStep();
    delete writer;
    info->Release();
    unlink(path.c_str());  // nothing stays in the temporary folder
    return 0;
}
