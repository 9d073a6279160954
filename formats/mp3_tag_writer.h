#pragma once
// CMp3TagWriter: writes an MP3 song's tags back into its file. An in-place write lets the ID3v2 code
// rewrite the tag (or one of the program's objects) inside the existing tag area and rewrites the
// ID3v1 block; a rebuild writes a new file beside the song's file, in steps: the new ID3v2 tag, the
// audio bytes copied unchanged in blocks of 128 KB, and a new ID3v1 block when the file had one. The
// new file replaces the song's file in one step, and only when every audio byte was copied; after
// any error the temporary file is deleted and the song's file stays as it was. When the rebuild
// moved the audio, the song's frame index follows it.
// Thread: the tag-writing thread; the song is not in use while it runs.

#include "metadata/tag_writer.h"

#include <cstdint>

class CMp3Info;

class CMp3TagWriter : public CTagWriter {
public:
    static constexpr int64_t kCopyBlockBytes = 128 * 1024;

    // Opens the song's file as the source and its temporary copy (OpenTemporary) when the song's file
    // can be written.
    explicit CMp3TagWriter(CMp3Info* song);
    ~CMp3TagWriter() override;

    void RewriteStep() override;
    bool WriteInPlace() override;
    bool WriteGain() override;
    bool WriteOverview() override;
    bool WriteMarkers() override;
    // Closes both files and deletes the temporary file.
    void Close() override;
    // Puts the temporary file in place of the song's file (see CTagWriter) and moves the frame index
    // by the change of the tag's length.
    bool ReplaceOriginal() override;

    // Bytes of audio the rebuild copied and the bytes it was to copy.
    int64_t GetCopiedBytes() const { return m_total - m_left; }
    int64_t GetTotalBytes() const { return m_total; }

private:
    // Closes the rebuild's files and opens the song's file for update at its start. Null on failure.
    FILE* ReopenForUpdate();
    void Finish();

    CMp3Info* m_mp3;
    bool m_noTemporary = true;
    bool m_copying = false;
    bool m_complete = false;
    bool m_trailer = false;  // the source ends with an ID3v1 block
    uint8_t m_oldTrailer[128] = {};
    int64_t m_left = 0;
    int64_t m_total = 0;
    int64_t m_oldAudioStart = 0;
    int64_t m_newAudioStart = 0;
};
