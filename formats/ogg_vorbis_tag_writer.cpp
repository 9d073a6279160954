#include "formats/ogg_vorbis_tag_writer.h"

#include "formats/ogg_vorbis_comments.h"
#include "formats/ogg_vorbis_info.h"
#include "foundation/wstr.h"
#include "metadata/song_info.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <unistd.h>

namespace {

constexpr long kReadSize = 4096;
// The first page is looked for in at most this many bytes.
constexpr int kMaxLeadingReads = 16;

void PutLe32(std::vector<uint8_t>* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

struct VorbisCommentEditor::State {
    ogg_sync_state sync;
    ogg_stream_state stream;
    vorbis_info info;
    vorbis_comment comment;
    bool streamReady = false;
    bool infoReady = false;
    std::vector<uint8_t> identification;
    std::vector<uint8_t> codebooks;
    ogg_page page;
    ogg_packet packet;
    bool extraPage = false;
    bool endOfInput = false;
    int previousBlockSize = 0;
};

VorbisCommentEditor::VorbisCommentEditor() : m_state(new State) { ogg_sync_init(&m_state->sync); }

VorbisCommentEditor::~VorbisCommentEditor()
{
    Clear();
    ogg_sync_clear(&m_state->sync);
    delete m_state;
}

void VorbisCommentEditor::Clear()
{
    if (m_state->streamReady)
        ogg_stream_clear(&m_state->stream);
    if (m_state->infoReady) {
        vorbis_comment_clear(&m_state->comment);
        vorbis_info_clear(&m_state->info);
    }
    ogg_sync_clear(&m_state->sync);
    delete m_state;
    m_state = new State;
    ogg_sync_init(&m_state->sync);
    m_input = nullptr;
    m_error = nullptr;
    m_serial = 0;
    m_vendor.clear();
    m_comments.clear();
}

bool VorbisCommentEditor::ReadMore()
{
    char* buffer = ogg_sync_buffer(&m_state->sync, kReadSize);
    if (!buffer)
        return false;
    size_t got = fread(buffer, 1, size_t(kReadSize), m_input);
    ogg_sync_wrote(&m_state->sync, long(got));
    return got > 0;
}

bool VorbisCommentEditor::Open(FILE* input)
{
    m_input = input;
    State& s = *m_state;
    int found = 0;
    for (int reads = 0; reads < kMaxLeadingReads && found != 1; ++reads) {
        if (!ReadMore())
            break;
        while ((found = ogg_sync_pageout(&s.sync, &s.page)) == -1) {
        }
    }
    if (found != 1) {
        m_error = "Input is not an Ogg bitstream.";
        return false;
    }
    m_serial = ogg_page_serialno(&s.page);
    ogg_stream_init(&s.stream, m_serial);
    s.streamReady = true;
    vorbis_info_init(&s.info);
    vorbis_comment_init(&s.comment);
    s.infoReady = true;
    if (ogg_stream_pagein(&s.stream, &s.page) < 0) {
        m_error = "Error reading first page of Ogg bitstream.";
        return false;
    }
    if (ogg_stream_packetout(&s.stream, &s.packet) != 1) {
        m_error = "Error reading initial header packet.";
        return false;
    }
    if (vorbis_synthesis_headerin(&s.info, &s.comment, &s.packet) < 0) {
        m_error = "Ogg bitstream does not contain vorbis data.";
        return false;
    }
    s.identification.assign(s.packet.packet, s.packet.packet + s.packet.bytes);
    int headers = 0;
    while (headers < 2) {
        int result = ogg_stream_packetout(&s.stream, &s.packet);
        if (result == -1) {
            m_error = "Corrupt secondary header.";
            return false;
        }
        if (result == 1) {
            if (vorbis_synthesis_headerin(&s.info, &s.comment, &s.packet) < 0) {
                m_error = "Corrupt secondary header.";
                return false;
            }
            if (++headers == 2)
                s.codebooks.assign(s.packet.packet, s.packet.packet + s.packet.bytes);
            continue;
        }
        int page = ogg_sync_pageout(&s.sync, &s.page);
        if (page == 1) {
            // Pages of other streams before the headers end are not ours.
            if (ogg_page_serialno(&s.page) == m_serial)
                ogg_stream_pagein(&s.stream, &s.page);
            continue;
        }
        if (page == 0 && !ReadMore()) {
            m_error = "EOF before end of vorbis headers.";
            return false;
        }
    }
    m_vendor = s.comment.vendor ? s.comment.vendor : "";
    m_comments.clear();
    for (int i = 0; i < s.comment.comments; ++i)
        if (s.comment.user_comments[i])
            m_comments.emplace_back(s.comment.user_comments[i], size_t(std::max(s.comment.comment_lengths[i], 0)));
    return true;
}

std::vector<uint8_t> VorbisCommentEditor::BuildCommentPacket(const std::vector<std::string>& comments,
                                                             const std::string& vendor)
{
    std::vector<uint8_t> out = {3, 'v', 'o', 'r', 'b', 'i', 's'};
    PutLe32(&out, uint32_t(vendor.size()));
    out.insert(out.end(), vendor.begin(), vendor.end());
    PutLe32(&out, uint32_t(comments.size()));
    for (const std::string& c : comments) {
        PutLe32(&out, uint32_t(c.size()));
        out.insert(out.end(), c.begin(), c.end());
    }
    out.push_back(1);  // the framing bit
    return out;
}

bool VorbisCommentEditor::FetchNextPacket()
{
    State& s = *m_state;
    if (!m_input)
        return false;
    while (ogg_stream_packetout(&s.stream, &s.packet) != 1) {
        if (s.endOfInput)
            return false;
        int result;
        while ((result = ogg_sync_pageout(&s.sync, &s.page)) != 1) {
            if (result == 0) {
                char* buffer = ogg_sync_buffer(&s.sync, kReadSize);
                size_t got = buffer ? fread(buffer, 1, size_t(kReadSize), m_input) : 0;
                ogg_sync_wrote(&s.sync, long(got));
                if (got == 0)
                    return false;
            }
        }
        if (ogg_page_serialno(&s.page) != m_serial) {
            // The next chained stream: its page is written as it is after ours.
            s.endOfInput = true;
            s.extraPage = true;
            return false;
        }
        if (ogg_page_eos(&s.page))
            s.endOfInput = true;
        ogg_stream_pagein(&s.stream, &s.page);
    }
    return true;
}

int VorbisCommentEditor::GranulesOf()
{
    State& s = *m_state;
    if (!s.infoReady)
        return 0;
    int size = int(vorbis_packet_blocksize(&s.info, &s.packet));
    if (size < 0)
        size = 0;
    int granules = s.previousBlockSize ? (size + s.previousBlockSize) / 4 : 0;
    s.previousBlockSize = size;
    return granules;
}

// ---- The rewrite
//
// Only the header pages of the first stream are made anew. Every byte after them is copied as it
// is: the audio pages keep their packets, their framing and their granule positions. When the new
// headers take another number of pages, the pages of the first stream that follow (up to its end of
// stream) get their sequence numbers moved by the difference and their checksums set again; a page
// whose checksum does not hold, and anything that is no page, is copied unchanged, so a damaged page
// stays exactly as damaged as it was.

namespace {

constexpr size_t kPageHeaderSize = 27;
// The largest page: its header, 255 lacing values and 255 segments of 255 bytes.
constexpr size_t kMaxPageSize = kPageHeaderSize + 255 + 255 * 255;
constexpr size_t kCopyPerStep = size_t(1) << 20;

uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void SetLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// The length of the page at `p` (`available` bytes there), or 0 when no whole page of version 0
// starts there.
size_t PageLength(const uint8_t* p, size_t available)
{
    if (available < kPageHeaderSize || memcmp(p, "OggS", 4) != 0 || p[4] != 0)
        return 0;
    const size_t segments = p[26];
    if (available < kPageHeaderSize + segments)
        return 0;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i)
        body += p[kPageHeaderSize + i];
    const size_t length = kPageHeaderSize + segments + body;
    return length <= available ? length : 0;
}

ogg_page PageAt(uint8_t* p, size_t length)
{
    ogg_page page{};
    page.header = p;
    page.header_len = long(kPageHeaderSize + p[26]);
    page.body = p + page.header_len;
    page.body_len = long(length) - page.header_len;
    return page;
}

// Whether the whole page at `p` carries the checksum of its bytes.
bool ChecksumHolds(uint8_t* p, size_t length)
{
    std::vector<uint8_t> header(p, p + kPageHeaderSize + p[26]);
    ogg_page copy = PageAt(p, length);
    copy.header = header.data();
    ogg_page_checksum_set(&copy);
    return memcmp(header.data() + 22, p + 22, 4) == 0;
}

}  // namespace

struct COggVorbisTagWriter::Output {
    uint32_t serial = 0;
    // Added to the sequence number of each later page of the first stream (modulo 2^32).
    uint32_t shift = 0;
    // Pages of the first stream are still renumbered (until its end-of-stream page).
    bool renumber = false;
    // Bytes read from the source and not written yet.
    std::vector<uint8_t> pending;
    size_t at = 0;
    bool endOfSource = false;
    int64_t fileSize = 0;
};

COggVorbisTagWriter::COggVorbisTagWriter(COggVorbisInfo* song) : CTagWriter(song), m_ogg(song)
{
    if (!song || !CheckReadOnly(song))
        return;
    SongInfoLock().Lock();
    char16_t* path = WStrDup(song->GetPath());
    SongInfoLock().Unlock();
    m_closed = !path || !OpenTemporary(path);
    delete[] path;
    if (m_closed)
        m_error = true;
}

COggVorbisTagWriter::~COggVorbisTagWriter()
{
    Finish();
    Close();
}

void COggVorbisTagWriter::Close() { CloseTemporary(); }

void COggVorbisTagWriter::Finish()
{
    delete m_output;
    m_output = nullptr;
    VorbisCommentEditor::Free(m_editor);
    m_editor = nullptr;
}

void COggVorbisTagWriter::Fail(const char* text)
{
    if (!m_lastError)
        m_lastError = text;
    m_error = true;
}

bool COggVorbisTagWriter::WriteBytes(const uint8_t* data, size_t count)
{
    if (count > 0 && fwrite(data, 1, count, m_target) != count) {
        Fail("The rewritten file could not be written.");
        return false;
    }
    return true;
}

bool COggVorbisTagWriter::WriteHeaders()
{
    // The first stream's header pages, read as they are: each must be whole, hold its checksum and
    // belong to the first stream, and the third header packet must end its page (the audio begins on
    // a page of its own).
    std::vector<uint8_t> start;
    int64_t firstPage = -1;
    uint32_t lastSequence = 0;
    int packets = 0;
    int64_t offset = 0;
    fseeko(m_source, 0, SEEK_SET);
    auto readUpTo = [&](size_t size) {
        while (start.size() < size) {
            uint8_t chunk[kReadSize];
            const size_t got = fread(chunk, 1, std::min(sizeof chunk, size - start.size()), m_source);
            if (got == 0)
                return false;
            start.insert(start.end(), chunk, chunk + got);
        }
        return true;
    };
    // The first page: the editor found it within the leading bytes it reads.
    readUpTo(size_t(kReadSize) * kMaxLeadingReads);
    for (size_t i = 0; i + 4 <= start.size(); ++i)
        if (memcmp(start.data() + i, "OggS", 4) == 0) {
            firstPage = int64_t(i);
            break;
        }
    if (firstPage < 0) {
        Fail("Input is not an Ogg bitstream.");
        return false;
    }
    offset = firstPage;
    while (packets < 3) {
        readUpTo(size_t(offset) + kMaxPageSize);
        uint8_t* p = start.data() + offset;
        const size_t length = PageLength(p, start.size() - size_t(offset));
        if (length == 0 || !ChecksumHolds(p, length)) {
            Fail("A page of the Vorbis headers is damaged; the file is left as it is.");
            return false;
        }
        if (GetLe32(p + 14) != uint32_t(m_editor->GetSerial())) {
            Fail("Another stream's page lies among the Vorbis headers; the file is left as it is.");
            return false;
        }
        const int segments = p[26];
        for (int i = 0; i < segments; ++i) {
            if (p[kPageHeaderSize + i] < 255 && ++packets == 3 && i != segments - 1) {
                Fail("Audio shares the last page of the Vorbis headers; the file is left as it is.");
                return false;
            }
        }
        lastSequence = GetLe32(p + 18);
        offset += int64_t(length);
    }

    // The new headers: the identification alone on the first page, then the comment and the
    // codebooks.
    std::vector<std::string> comments = m_editor->GetComments();
    BuildComments(m_song, &comments);
    std::vector<uint8_t> commentPacket = VorbisCommentEditor::BuildCommentPacket(comments, m_editor->GetVendor());
    VorbisCommentEditor::State& s = *m_editor->GetState();
    ogg_stream_state stream;
    ogg_stream_init(&stream, m_editor->GetSerial());
    ogg_packet headers[3] = {};
    headers[0].packet = s.identification.data();
    headers[0].bytes = long(s.identification.size());
    headers[0].b_o_s = 1;
    headers[1].packet = commentPacket.data();
    headers[1].bytes = long(commentPacket.size());
    headers[1].packetno = 1;
    headers[2].packet = s.codebooks.data();
    headers[2].bytes = long(s.codebooks.size());
    headers[2].packetno = 2;
    // The bytes before the first page stay too.
    bool ok = WriteBytes(start.data(), size_t(firstPage));
    uint32_t pages = 0;
    for (int i = 0; i < 3 && ok; ++i) {
        ogg_stream_packetin(&stream, &headers[i]);
        if (i == 1)
            continue;
        ogg_page page;
        while (ok && ogg_stream_flush(&stream, &page)) {
            ok = WriteBytes(page.header, size_t(page.header_len)) && WriteBytes(page.body, size_t(page.body_len));
            ++pages;
        }
    }
    ogg_stream_clear(&stream);
    if (!ok)
        return false;
    m_output = new Output;
    m_output->serial = uint32_t(m_editor->GetSerial());
    m_output->shift = pages - (lastSequence + 1);
    m_output->renumber = m_output->shift != 0;
    // What was read past the headers is the start of the copy.
    m_output->pending.assign(start.begin() + offset, start.end());
    return true;
}

bool COggVorbisTagWriter::CopyStep()
{
    Output& out = *m_output;
    size_t copied = 0;
    while (copied < kCopyPerStep) {
        // Enough bytes for any page at the front, unless the source has ended.
        if (!out.endOfSource && out.pending.size() - out.at < kMaxPageSize) {
            out.pending.erase(out.pending.begin(), out.pending.begin() + std::ptrdiff_t(out.at));
            out.at = 0;
            const size_t had = out.pending.size();
            out.pending.resize(had + kCopyPerStep);
            const size_t got = fread(out.pending.data() + had, 1, kCopyPerStep, m_source);
            out.pending.resize(had + got);
            if (got == 0) {
                if (ferror(m_source)) {
                    Fail("The song file could not be read.");
                    return false;
                }
                out.endOfSource = true;
            }
        }
        const size_t available = out.pending.size() - out.at;
        if (available == 0)
            return true;
        uint8_t* p = out.pending.data() + out.at;
        if (!out.renumber) {
            // Nothing changes from here: the rest as it is.
            if (!WriteBytes(p, available))
                return false;
            out.at += available;
            copied += available;
            continue;
        }
        const size_t length = PageLength(p, available);
        if (length > 0 && ChecksumHolds(p, length)) {
            if (GetLe32(p + 14) == out.serial) {
                SetLe32(p + 18, GetLe32(p + 18) + out.shift);
                ogg_page page = PageAt(p, length);
                ogg_page_checksum_set(&page);
                // A later stream may take the same serial number: it keeps its numbers.
                if (ogg_page_eos(&page))
                    out.renumber = false;
            }
            if (!WriteBytes(p, length))
                return false;
            out.at += length;
            copied += length;
            continue;
        }
        // No whole page here (a damaged one, or bytes between pages): unchanged, up to the next
        // capture pattern.
        size_t skip = 1;
        while (skip < available && !(available - skip >= 4 && memcmp(p + skip, "OggS", 4) == 0))
            ++skip;
        if (!WriteBytes(p, skip))
            return false;
        out.at += skip;
        copied += skip;
    }
    return true;
}

void COggVorbisTagWriter::RewriteStep()
{
    if (m_finished)
        return;
    if (m_closed) {
        Finish();
        UpdateError();
        if (m_error || !ReplaceOriginal())
            m_error = true;
        Close();
        m_finished = true;
        m_progress.store(1.0f);
        return;
    }
    switch (m_step) {
    case 0: {
        m_progress.store(0.0f);
        int64_t size = 0;
        if (fseeko(m_source, 0, SEEK_END) == 0)
            size = ftello(m_source);
        fseeko(m_source, 0, SEEK_SET);
        m_editor = VorbisCommentEditor::New();
        if (!m_editor->Open(m_source)) {
            Fail(m_editor->GetError());
            m_step = 3;
            break;
        }
        if (!WriteHeaders()) {
            m_error = true;
            m_step = 3;
            break;
        }
        m_output->fileSize = size;
        m_step = 1;
        break;
    }
    case 1: {
        if (!CopyStep()) {
            m_step = 3;
            break;
        }
        if (m_output->endOfSource && m_output->at == m_output->pending.size())
            m_step = 2;
        else if (m_output->fileSize > 0)
            m_progress.store(float(std::min<int64_t>(ftello(m_source), m_output->fileSize)) /
                             float(m_output->fileSize));
        break;
    }
    case 2:
        if (fflush(m_target) != 0 || fsync(fileno(m_target)) != 0)
            Fail("The rewritten file could not be written.");
        m_step = 3;
        break;
    default:
        break;
    }
    if (m_step == 3) {
        Finish();
        m_closed = true;
    }
}
