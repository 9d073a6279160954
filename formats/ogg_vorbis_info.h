#pragma once
// COggVorbisInfo: the track record of an Ogg Vorbis file (".ogg"). Reading the info takes the first
// logical stream's properties and the whole file's length from libvorbisfile, and applies the first
// stream's comments (the text fields and the program's own data, see ogg_vorbis_comments.h). The
// stored overview is read from its comment on request.
//
// Thread: ReadInfo and ReadStoredOverview run on whichever thread reads the song; they share the
// info's one decoder state and are kept from overlapping by the record's own file lock. Their opens
// count as file accesses, so the tag writer never replaces the file while they read it.

#include "foundation/lock.h"
#include "metadata/song_info.h"

#include <cstdint>
#include <string>
#include <vector>

class COggVorbisInfo : public CSongInfo {
public:
    COggVorbisInfo(int driveId, const char16_t* path, bool setDateAdded);
    ~COggVorbisInfo() override;

    // Returns: true for a visible path of more than 4 units ending in ".ogg" in any case.
    static bool IsOggFile(const char16_t* path);

    void ReadInfo() override;
    CSongReader* CreateBufferReader(void* blockCache, bool realTime) override;
    // A COggVorbisTagWriter.
    CTagWriter* CreateTagWriter() override;
    // Open and close the info's stream under the file lock (a read in progress finishes first).
    bool OpenFile() override;
    void CloseFile() override;
    void ReadStoredOverview() override;

    // The comments of the file's first logical stream, as the last ReadInfo found them.
    std::vector<std::string> GetComments();
    int GetChannels() const { return m_channels; }
    // The value of the first of `comments` named `name` (without "=", any case) that has one, or
    // null. The pointer lives as long as the comment.
    static const char* FindComment(const std::vector<std::string>& comments, const char* name);
    // Fills the song's overview from an overview comment's value. Returns: false without an overview
    // record on the song or for a value that is not a version 1.5 overview of full length.
    static bool DecodeOverviewText(CSongInfo* song, const std::string& value);

private:
    // The stream itself. Pre: the file lock is held.
    bool OpenHandle();
    void CloseHandle();
    // The comments of the open file's first stream.
    std::vector<std::string> ReadComments();
    // Whether a read from the start of the open file yields a sample (a stream whose first audio page
    // is damaged yields none, though its length is known from its last page).
    bool FirstAudioDecodes();

    CCompactLock m_fileLock;
    struct Decoder;
    Decoder* m_decoder = nullptr;
    int m_channels = 0;
    CCompactLock m_commentsLock;
    std::vector<std::string> m_comments;
};
