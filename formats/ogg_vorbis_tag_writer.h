#pragma once
// COggVorbisTagWriter: writes an Ogg Vorbis song's tags by rewriting the whole file into a temporary
// file with a new comment header, in bounded steps. The first logical stream's identification and
// codebook headers are copied, its comment header is replaced (the file's vendor text and the
// comments the program does not write are kept, see ogg_vorbis_comments.h), its audio packets are
// paginated anew with their granule positions, and everything after the stream (chained streams) is
// copied page by page unchanged. The temporary file then takes the song file's place in one
// exchange; any error leaves the song's file as it was. There are no in-place writes: every request
// is a full rewrite.
// Thread: the tag-writing queue's.

#include "metadata/tag_writer.h"

#include <cstdint>
#include <string>
#include <vector>

class COggVorbisInfo;

// Reads the headers of the first logical Vorbis stream of a file and hands out its audio packets.
class CVorbisCommentEditor {
public:
    CVorbisCommentEditor();
    ~CVorbisCommentEditor();
    CVorbisCommentEditor(const CVorbisCommentEditor&) = delete;
    CVorbisCommentEditor& operator=(const CVorbisCommentEditor&) = delete;

    // Reads the three headers from `input`. Returns: false with GetError set when the input does not
    // start with a Vorbis stream.
    bool Open(FILE* input);
    const char* GetError() const { return m_error; }
    const std::vector<std::string>& GetComments() const { return m_comments; }
    const std::string& GetVendor() const { return m_vendor; }
    int GetSerial() const { return m_serial; }

    // The comment header packet's bytes for `comments` and `vendor`.
    static std::vector<uint8_t> BuildCommentPacket(const std::vector<std::string>& comments, const std::string& vendor);

    // Implementation state (libogg and libvorbis records), shared with the writer.
    struct State;
    State* GetState() { return m_state; }

private:
    bool ReadMore();

    State* m_state;
    FILE* m_input = nullptr;
    const char* m_error = nullptr;
    int m_serial = 0;
    std::string m_vendor;
    std::vector<std::string> m_comments;
};

class COggVorbisTagWriter : public CTagWriter {
public:
    explicit COggVorbisTagWriter(COggVorbisInfo* song);
    ~COggVorbisTagWriter() override;

    void RewriteStep() override;
    void Close() override;
    // The editor's message of the last failure, or null.
    const char* GetLastError() const { return m_lastError; }

private:
    bool WritePages(bool flush);
    // Returns: true with a packet of the first stream in the state's packet.
    bool FetchNextPacket();
    int GranulesOf();
    void Finish();

    COggVorbisInfo* m_ogg;
    bool m_closed = true;
    int m_step = 0;
    CVorbisCommentEditor* m_editor = nullptr;
    struct Output;
    Output* m_output = nullptr;
    int64_t m_fileSize = 0;
    const char* m_lastError = nullptr;
};
