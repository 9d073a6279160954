/*
 * Carries out the tag writes of an MP3 song, either as a rebuild driven by repeated RewriteStep
 * calls or as a single call that updates the song's file directly. The first step writes the new
 * tag and notes where the audio starts in both files, the following ones copy audio, and a last
 * one swaps the files; m_copying, m_noTemporary, m_complete and m_error carry the state between
 * steps. The single-call writes start with ReopenForUpdate, which gives up the rebuild's files.
 * Each tag write runs between LockTags and UnlockTags.
 */
#include "formats/mp3_tag_writer.h"

#include "formats/mp3_info.h"
#include "foundation/file_reader.h"
#include "foundation/wstr.h"
#include "metadata/song_frame_index.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The path is copied under the song info lock so that the file work can run without holding it;
// the caller frees the copy with delete[].
char16_t* CopyPath(CSongInfo* song)
{
    SongInfoLock().Lock();
    char16_t* path = WStrDup(song->GetPath());
    SongInfoLock().Unlock();
    return path;
}

// Where the audio ends: before an ID3v1 block, else at the end. *trailer tells which; `old` receives
// the block. The stream is left at its start.
int64_t GetAudioEnd(FILE* file, bool* trailer, uint8_t* old)
{
    *trailer = false;
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    int64_t size = ftello(file);
    // `old` may be filled even when no block is found, so its bytes count only while *trailer is
    // true. A file of 5,000,128 bytes that ends in a "TAG" block gives 5,000,000.
    if (size >= 128 && fseeko(file, size - 128, SEEK_SET) == 0 && fread(old, 1, 128, file) == 128 &&
        !memcmp(old, "TAG", 3))
        *trailer = true;
    fseeko(file, 0, SEEK_SET);
    return *trailer ? size - 128 : size;
}

}  // namespace

CMp3TagWriter::CMp3TagWriter(CMp3Info* song) : CTagWriter(song), m_mp3(song)
{
    if (!song || !CheckReadOnly(song))
        return;
    char16_t* path = CopyPath(song);
    if (!path)
        return;
    m_noTemporary = !OpenTemporary(path);
    delete[] path;
}

CMp3TagWriter::~CMp3TagWriter() { Close(); }

void CMp3TagWriter::Close() { CloseTemporary(); }

void CMp3TagWriter::Finish()
{
    m_noTemporary = true;
    m_finished = true;
    m_progress.store(1.0f);
}

bool CMp3TagWriter::ReplaceOriginal()
{
    // The new file's data goes to disk before the swap, so that a crash just after it cannot leave
    // the song's name on unwritten contents.
    if (m_target)
        m_error = fflush(m_target) != 0 || fsync(fileno(m_target)) != 0 || m_error;
    bool replaced = CTagWriter::ReplaceOriginal();
    delete[] m_tempPath;
    m_tempPath = nullptr;
    if (replaced && m_mp3 && m_newAudioStart != m_oldAudioStart) {
        if (CSongFrameIndex* index = m_mp3->RetainFrameIndex()) {
            // Moving the base shifts the whole index: a tag area that grows from 4096 to 6144
            // bytes adds 2048. The sum is signed because a shorter tag gives a negative change.
            if (index->IsValid())
                index->SetBaseOffset(uint32_t(int64_t(index->GetBaseOffset()) + m_newAudioStart - m_oldAudioStart));
            m_mp3->ReleaseFrameIndex();
        }
    }
    return replaced;
}

void CMp3TagWriter::RewriteStep()
{
    if (m_finished)
        return;
    // m_noTemporary also marks the end of copying, so the call after the last block lands here.
    // Audio of 300 KB takes five calls: the tag, blocks of 128, 128 and 44 KB, then the swap.
    if (!m_mp3 || m_noTemporary) {
        if (m_complete && !m_error) {
            if (!ReplaceOriginal())
                m_error = true;
        } else {
            // Nothing reached the song's file.
            m_error = true;
            Close();
        }
        Finish();
        return;
    }
    if (!m_copying) {
        int64_t end = GetAudioEnd(m_source, &m_trailer, m_oldTrailer);
        const bool taken = m_mp3->LockTags();
        {
            Vorlan::CFileReader source(m_source);
            if (end < 0 || !m_mp3->GetTagFile()->WriteTag(&source, m_target, m_mp3))
                m_error = true;
        }
        m_mp3->UnlockTags(taken);
        // These positions rely on WriteTag leaving both streams where the audio begins; the copy
        // steps continue from there without seeking.
        m_oldAudioStart = ftello(m_source);
        m_newAudioStart = ftello(m_target);
        m_total = m_left = std::max<int64_t>(0, end - m_oldAudioStart);
        if (m_oldAudioStart < 0 || m_newAudioStart < 0 || m_oldAudioStart > end)
            m_error = true;
        UpdateError();
        m_copying = true;
        if (m_error)
            m_noTemporary = true;
        return;
    }
    std::vector<uint8_t> block(size_t(std::min(m_left, kCopyBlockBytes)));
    size_t got = block.empty() ? 0 : fread(block.data(), 1, block.size(), m_source);
    if (got > 0 && fwrite(block.data(), 1, got, m_target) != got)
        m_error = true;
    m_left -= int64_t(got);
    // The source ending early (the file changed under us) is an error: the copy would be short.
    if (got < block.size())
        m_error = true;
    UpdateError();
    if (m_total > 0)
        m_progress.store(float(double(m_total - m_left) / double(m_total)));
    if (m_left > 0 && !m_error)
        return;
    // Copying stopped before the old block, so the new one takes its place instead of following
    // it.
    if (!m_error && (m_trailer || m_mp3->GetTagFile()->HasID3v1())) {
        const bool taken = m_mp3->LockTags();
        if (!m_mp3->GetTagFile()->WriteID3v1(m_target, m_mp3, m_trailer ? m_oldTrailer : nullptr))
            m_error = true;
        m_mp3->UnlockTags(taken);
    }
    UpdateError();
    m_complete = !m_error && m_left == 0;
    m_noTemporary = true;
}

FILE* CMp3TagWriter::ReopenForUpdate()
{
    Close();
    if (!m_mp3)
        return nullptr;
    char16_t* path = CopyPath(m_mp3);
    FILE* file = path ? WFOpen(path, u"r+b") : nullptr;
    delete[] path;
    return file;
}

bool CMp3TagWriter::WriteInPlace()
{
    FILE* file = ReopenForUpdate();
    if (!file)
        return false;
    CMp3TagFile* tag = m_mp3->GetTagFile();
    const bool taken = m_mp3->LockTags();
    bool ok = tag->RewriteInPlace(file, m_mp3);
    if (ok && tag->HasID3v1()) {
        uint8_t old[128];
        bool trailer = fseeko(file, -128, SEEK_END) == 0 && fread(old, 1, 128, file) == 128 && !memcmp(old, "TAG", 3);
        // The seek is also what an update stream needs between reading and writing. Offset -128
        // overwrites the old block, 0 appends a new one.
        ok = fseeko(file, trailer ? -128 : 0, SEEK_END) == 0 && tag->WriteID3v1(file, m_mp3, trailer ? old : nullptr) &&
             fsync(fileno(file)) == 0;
    }
    m_mp3->UnlockTags(taken);
    // fclose comes first in the condition so that it runs after a failure too; buffered bytes may
    // also fail to reach the file only here.
    ok = fclose(file) == 0 && ok;
    if (ok) {
        m_progress.store(1.0f);
        m_finished = true;
    }
    return ok;
}

bool CMp3TagWriter::WriteGain()
{
    FILE* file = ReopenForUpdate();
    if (!file)
        return false;
    const bool taken = m_mp3->LockTags();
    bool ok = m_mp3->GetTagFile()->UpdateGain(file, m_mp3->GetGainDb());
    m_mp3->UnlockTags(taken);
    return fclose(file) == 0 && ok;
}

bool CMp3TagWriter::WriteOverview()
{
    if (!m_mp3 || !m_mp3->GetOverview())
        return false;
    FILE* file = ReopenForUpdate();
    if (!file)
        return false;
    const bool taken = m_mp3->LockTags();
    bool ok = m_mp3->GetTagFile()->UpdateOverview(file, m_mp3);
    m_mp3->UnlockTags(taken);
    return fclose(file) == 0 && ok;
}

bool CMp3TagWriter::WriteMarkers()
{
    FILE* file = ReopenForUpdate();
    if (!file)
        return false;
    const bool taken = m_mp3->LockTags();
    bool ok = m_mp3->GetTagFile()->UpdateLegacyMarkers(file, m_mp3);
    m_mp3->UnlockTags(taken);
    ok = fclose(file) == 0 && ok;
    if (!ok)
        return false;
    // The file is opened afresh for the second object, after the first update has been flushed by
    // fclose. If this half fails, the first update stays in the file.
    char16_t* path = CopyPath(m_mp3);
    file = path ? WFOpen(path, u"r+b") : nullptr;
    delete[] path;
    if (!file)
        return false;
    const bool again = m_mp3->LockTags();
    ok = m_mp3->GetTagFile()->UpdateMarkers2(file, m_mp3);
    m_mp3->UnlockTags(again);
    return fclose(file) == 0 && ok;
}
