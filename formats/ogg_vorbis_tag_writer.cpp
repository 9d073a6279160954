#include "formats/ogg_vorbis_tag_writer.h"

#include "formats/ogg_vorbis_comments.h"
#include "formats/ogg_vorbis_info.h"
#include "foundation/wstr.h"
#include "metadata/song_info.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstring>
#include <unistd.h>

namespace {

constexpr long kReadSize = 4096;
// The first page is looked for in at most this many bytes.
constexpr int kMaxLeadingReads = 16;
constexpr int kPacketsPerStep = 256;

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

struct COggVorbisTagWriter::Output {
    ogg_stream_state stream;
    bool ready = false;
    int64_t granule = 0;
    bool needFlush = false;
    bool needOutput = false;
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
    if (m_output) {
        if (m_output->ready)
            ogg_stream_clear(&m_output->stream);
        delete m_output;
        m_output = nullptr;
    }
    VorbisCommentEditor::Free(m_editor);
    m_editor = nullptr;
}

bool COggVorbisTagWriter::WritePages(bool flush)
{
    ogg_page page;
    while (flush ? ogg_stream_flush(&m_output->stream, &page) : ogg_stream_pageout(&m_output->stream, &page)) {
        if (fwrite(page.header, 1, size_t(page.header_len), m_target) != size_t(page.header_len) ||
            fwrite(page.body, 1, size_t(page.body_len), m_target) != size_t(page.body_len))
            return false;
    }
    return true;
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
        if (fseeko(m_source, 0, SEEK_END) == 0)
            m_fileSize = ftello(m_source);
        fseeko(m_source, 0, SEEK_SET);
        m_editor = VorbisCommentEditor::New();
        if (!m_editor->Open(m_source)) {
            m_lastError = m_editor->GetError();
            m_error = true;
            m_step = 3;
            break;
        }
        std::vector<std::string> comments = m_editor->GetComments();
        BuildComments(m_song, &comments);
        std::vector<uint8_t> commentPacket = VorbisCommentEditor::BuildCommentPacket(comments, m_editor->GetVendor());
        VorbisCommentEditor::State& s = *m_editor->GetState();
        m_output = new Output;
        ogg_stream_init(&m_output->stream, m_editor->GetSerial());
        m_output->ready = true;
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
        for (ogg_packet& p : headers)
            ogg_stream_packetin(&m_output->stream, &p);
        if (!WritePages(true)) {
            m_error = true;
            m_step = 3;
            break;
        }
        m_step = 1;
        break;
    }
    case 1: {
        VorbisCommentEditor::State& s = *m_editor->GetState();
        for (int round = 0; round < kPacketsPerStep; ++round) {
            if (!m_editor->FetchNextPacket()) {
                m_step = 2;
                break;
            }
            m_output->granule += m_editor->GranulesOf();
            if ((m_output->needFlush || m_output->needOutput) && !WritePages(m_output->needFlush)) {
                m_error = true;
                m_step = 3;
                break;
            }
            m_output->needFlush = m_output->needOutput = false;
            if (s.packet.granulepos == -1) {
                s.packet.granulepos = m_output->granule;
            } else if (m_output->granule > s.packet.granulepos) {
                // A shortened last block: its own position holds, on a page of its own.
                m_output->granule = s.packet.granulepos;
                m_output->needFlush = true;
            } else {
                m_output->needOutput = true;
            }
            ogg_stream_packetin(&m_output->stream, &s.packet);
        }
        if (m_fileSize > 0)
            m_progress.store(float(std::min<int64_t>(ftello(m_source), m_fileSize)) / float(m_fileSize));
        break;
    }
    case 2: {
        VorbisCommentEditor::State& s = *m_editor->GetState();
        m_output->stream.e_o_s = 1;
        bool ok = WritePages(true);
        if (ok && s.extraPage)
            ok = fwrite(s.page.header, 1, size_t(s.page.header_len), m_target) == size_t(s.page.header_len) &&
                 fwrite(s.page.body, 1, size_t(s.page.body_len), m_target) == size_t(s.page.body_len);
        // The rest of the file (chained streams) page by page, unchanged.
        while (ok) {
            int result = ogg_sync_pageout(&s.sync, &s.page);
            if (result < 0) {
                m_lastError = "Corrupt or missing data, continuing...";
                m_error = true;
                continue;
            }
            if (result == 0) {
                char* buffer = ogg_sync_buffer(&s.sync, kReadSize);
                size_t got = buffer ? fread(buffer, 1, size_t(kReadSize), m_source) : 0;
                ogg_sync_wrote(&s.sync, long(got));
                if (got == 0) {
                    s.endOfInput = true;
                    break;
                }
                continue;
            }
            ok = fwrite(s.page.header, 1, size_t(s.page.header_len), m_target) == size_t(s.page.header_len) &&
                 fwrite(s.page.body, 1, size_t(s.page.body_len), m_target) == size_t(s.page.body_len);
        }
        if (!ok)
            m_error = true;
        ok = fflush(m_target) == 0 && fsync(fileno(m_target)) == 0;
        if (!ok)
            m_error = true;
        m_step = 3;
        break;
    }
    default:
        break;
    }
    if (m_step == 3) {
        if (m_editor && !m_editor->GetState()->endOfInput && !m_error) {
            m_lastError = "Error writing stream to output. Output stream may be corrupted or truncated.";
            m_error = true;
        }
        Finish();
        m_closed = true;
    }
}
