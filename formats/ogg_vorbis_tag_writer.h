#pragma once
// COggVorbisTagWriter: writes an Ogg Vorbis song's tags by rewriting the whole file into a temporary
// file with a new comment header, in bounded steps. The first logical stream's header pages are made
// anew: its identification and codebook headers are copied, its comment header is replaced (the
// file's vendor text and the comments the program does not write are kept, see
// ogg_vorbis_comments.h). Everything after the header pages is copied byte for byte: no audio byte
// changes, also in a page that is damaged; only the sequence numbers (and checksums) of the first
// stream's intact pages move when the headers take another number of pages. A damaged header page,
// another stream's page among the headers, or audio on the last header page refuses the write. The
// temporary file then takes the song file's place in one exchange; any error leaves the song's file
// as it was. There are no in-place writes: every request is a full rewrite.
// Thread: the tag-writing queue's.

#include "metadata/tag_writer.h"

#include <cstdint>
#include <string>
#include <vector>

class COggVorbisInfo;
class CSongInfo;
class CSongOverview;

// Reads the headers of the first logical Vorbis stream of a file and hands out its audio packets.
class VorbisCommentEditor {
public:
    VorbisCommentEditor();
    ~VorbisCommentEditor();
    // A new editor; Free releases it and everything it holds (null: nothing).
    static VorbisCommentEditor* New() { return new VorbisCommentEditor; }
    static void Free(VorbisCommentEditor* editor) { delete editor; }
    VorbisCommentEditor(const VorbisCommentEditor&) = delete;
    VorbisCommentEditor& operator=(const VorbisCommentEditor&) = delete;

    // Reads the three headers from `input`. Returns: false with GetError set when the input does not
    // start with a Vorbis stream.
    bool Open(FILE* input);
    const char* GetError() const { return m_error; }
    const std::vector<std::string>& GetComments() const { return m_comments; }
    const std::string& GetVendor() const { return m_vendor; }
    int GetSerial() const { return m_serial; }

    // Releases the stream records, the header copies and the comments; the editor can Open again.
    void Clear();
    // Returns: true with the next audio packet of the first stream in the state's packet; false at
    // the stream's end, at the input's end, or at a page of another stream (kept as the extra page).
    bool FetchNextPacket();
    // The samples the state's packet adds: a quarter of its block size plus the previous one's (0
    // for the first packet).
    int GranulesOf();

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
    // The message of the first failure, or null.
    const char* GetLastError() const override { return m_lastError; }

    // ---- The comments of a rewrite (each comment "NAME=value" in UTF-8).
    // Edits `comments` for a rewrite: removes the comments the program writes, then appends the song's.
    // The comment, year and key go under the name the file used for them ("COMMENT", "DATE", "KEY"),
    // replacing the old value; a date keeps its month and day while its year stays. Other comments
    // keep their places. An overview comment of the file stays when the song has no overview of its
    // own.
    static void BuildComments(CSongInfo* song, std::vector<std::string>* comments);
    // The value of the first comment named `name` (any case), or null.
    static const char* FindCommentValue(const std::vector<std::string>& comments, const char* name);
    // Appends "name=value" unless the value is empty.
    static void AddComment(std::vector<std::string>* comments, const char* name, const std::string& value);
    // Removes every comment longer than `prefix` that begins with it (any case); the others keep
    // their order.
    static void RemoveComments(std::vector<std::string>* comments, const char* prefix);
    // "VORLAN_OVERVIEW": version 1.5 and each present column's bytes in upper-case hexadecimal.
    static void AddOverviewComment(std::vector<std::string>* comments, CSongOverview* overview);

private:
    void Finish();
    // Sets the error and, when none is set yet, its message.
    void Fail(const char* text);
    bool WriteBytes(const uint8_t* data, size_t count);
    // Checks the first stream's header pages and writes the new ones (the bytes before the first
    // page first). Returns: false (the error set) when they cannot be replaced safely.
    bool WriteHeaders();
    // Copies the next part of what follows the headers. Returns: false after an error.
    bool CopyStep();

    COggVorbisInfo* m_ogg;
    bool m_closed = true;
    int m_step = 0;
    VorbisCommentEditor* m_editor = nullptr;
    struct Output;
    Output* m_output = nullptr;
    const char* m_lastError = nullptr;
};
