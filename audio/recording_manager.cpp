/*
 * Records the PCM of the selected source to WAV or AIFF files and keeps each take until it is
 * saved. PushSamples, on the audio thread, copies blocks into a ring and raises the level peaks;
 * ProcessStep, on the writer thread or from Stop, drains the ring into the open file under the
 * file lock and keeps the header sizes current. Takes are written in "Recording temp" and moved to
 * "Recording" by SaveAs, or by HandWriterResults for parts finished by a split. Failures seen
 * while writing are only flagged there and dealt with on the main thread. A take left by an
 * earlier run is picked up when the manager is constructed.
 */
#include "audio/recording_manager.h"
#include "bus/message_object.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bus/app_utils.h"
#include "audio/audio_hooks.h"
#include "audio/audio_stream.h"
#include "audio/usb_device_link.h"
#include "bus/app_message_ids.h"
#include "foundation/date_text.h"
#include "foundation/file_utils.h"
#include "foundation/support_folder.h"
#include "platform/file_ops.h"

namespace {
constexpr const char16_t* kLogName = u"MicManager.log";
// The RIFF header takes 12 bytes, the fmt chunk 24 and the data chunk's head 8, which makes 44.
constexpr int kWavHeaderBytes = 44;
// The FORM header takes 12 bytes, the COMM chunk 26 and the SSND head 16 (id, size, offset and
// block size), which makes 54.
constexpr int kAiffHeaderBytes = 54;
// Largest frame (24-bit stereo) twice: the ring keeps this much free, a multiple of 4 and of 6, so a
// full ring is never mistaken for an empty one and stored blocks stay whole frames.
constexpr int kRingReserve = 12;

// Lowest byte first, as WAV wants it: 44100 (0xAC44) in 2 bytes is 44 AC. PutBE gives AC 44 for
// AIFF and ID3.
void PutLE(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutBE(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// The rate as an 80-bit extended number: exponent, then the integer shifted until its top bit is set.
void PutExtended(uint8_t* p, uint32_t rate)
{
    std::memset(p, 0, 10);
    // A zero rate has no top bit to find, so the loop below would never end.
    if (rate == 0)
        return;
    // For 44100 the loop shifts 16 times: the exponent ends at 15 and is stored as 16398 (0x400E),
    // the mantissa is 0xAC440000. The lower four mantissa bytes stay zero.
    int exponent = 31;
    uint32_t mantissa = rate;
    while (!(mantissa & 0x80000000u)) {
        mantissa <<= 1;
        --exponent;
    }
    PutBE(p, static_cast<uint32_t>(16383 + exponent), 2);
    PutBE(p + 2, mantissa, 4);
}

void AppendUtf16(std::vector<uint8_t>* out, const char16_t* text)
{
    // FF FE is the byte order mark for little-endian text. A null text still gets the mark and the
    // two-byte terminator, so it reads as an empty string.
    out->push_back(0xFF);
    out->push_back(0xFE);
    for (; text && *text; ++text) {
        out->push_back(static_cast<uint8_t>(*text & 0xFF));
        out->push_back(static_cast<uint8_t>(*text >> 8));
    }
    out->push_back(0);
    out->push_back(0);
}

void AppendFrame(std::vector<uint8_t>* tag, const char* id, const std::vector<uint8_t>& body)
{
    // The id must have four characters. The size is a plain big-endian number, unlike the tag's
    // own size, and counts the body without this 10-byte frame header; the two zero bytes after it
    // are the frame flags.
    tag->insert(tag->end(), id, id + 4);
    uint8_t size[4];
    PutBE(size, static_cast<uint32_t>(body.size()), 4);
    tag->insert(tag->end(), size, size + 4);
    tag->push_back(0);
    tag->push_back(0);
    tag->insert(tag->end(), body.begin(), body.end());
}

void AppendTitleFrame(std::vector<uint8_t>* frames, const char16_t* title)
{
    // The leading 1 is the text encoding byte: UTF-16 with a byte order mark, which AppendUtf16
    // writes.
    std::vector<uint8_t> body{1};
    AppendUtf16(&body, title);
    AppendFrame(frames, "TIT2", body);
}

// An ID3v2.3 tag (no flags) around `frames`.
std::vector<uint8_t> TagAround(const std::vector<uint8_t>& frames)
{
    std::vector<uint8_t> tag{'I', 'D', '3', 3, 0, 0};
    uint32_t n = static_cast<uint32_t>(frames.size());
    // The tag size is stored with seven bits per byte, the top bit clear: 300 becomes 00 00 02 2C,
    // since 2 * 128 + 44 = 300.
    for (int shift : {21, 14, 7, 0})
        tag.push_back(static_cast<uint8_t>((n >> shift) & 0x7F));
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

// An ID3v2.3 tag with a title and a comment, both UTF-16.
std::vector<uint8_t> BuildTitleCommentTag(const char16_t* title, const char16_t* comment)
{
    std::vector<uint8_t> frames;
    AppendTitleFrame(&frames, title);
    // A comment frame holds the encoding, a three-letter language, a short description (empty
    // here) and then the text itself.
    std::vector<uint8_t> body{1, 'e', 'n', 'g'};
    AppendUtf16(&body, u"");
    AppendUtf16(&body, comment);
    AppendFrame(&frames, "COMM", body);
    return TagAround(frames);
}

// `tag` (an ID3v2.3 tag without flags, as BuildTitleCommentTag makes) with `title` as its title and
// its other frames as they were; empty when `tag` is no such tag.
std::vector<uint8_t> RetitledTag(const std::vector<uint8_t>& tag, const char16_t* title)
{
    // An empty vector, as the callers pass for a take without a tag, fails the length test here
    // and so returns empty too.
    if (tag.size() < 10 || std::memcmp(tag.data(), "ID3\x03", 4) != 0 || tag[5] != 0)
        return {};
    size_t size = 0;
    for (size_t i = 6; i < 10; ++i) {
        // A size byte has only seven usable bits, so a set top bit means this is no valid tag.
        if (tag[i] & 0x80)
            return {};
        size = size << 7 | tag[i];
    }
    // The tag claims more bytes than were read. The subtraction cannot wrap, because at least 10
    // bytes were checked for above.
    if (size > tag.size() - 10)
        return {};
    std::vector<uint8_t> frames;
    AppendTitleFrame(&frames, title);
    const size_t end = 10 + size;
    // Walks the frames until fewer than 10 bytes are left for a frame header, or until a zero
    // where an id should start, which marks padding.
    for (size_t at = 10; at + 10 <= end && tag[at] != 0;) {
        size_t length = 0;
        for (size_t i = at + 4; i < at + 8; ++i)
            length = length << 8 | tag[i];
        // Compared by subtraction so that a huge length cannot overflow; the loop condition
        // guarantees that end - at - 10 is not negative.
        if (length > end - at - 10)
            return {};
        // The old title is left out because the new one already stands first; other frames are
        // copied with their headers.
        if (std::memcmp(&tag[at], "TIT2", 4) != 0)
            frames.insert(frames.end(), tag.begin() + std::ptrdiff_t(at),
                          tag.begin() + std::ptrdiff_t(at + 10 + length));
        at += 10 + length;
    }
    return TagAround(frames);
}

// Puts an AIFF take's ID3 chunk after its sound data, which ends at `audioEnd`: "ID3 ", the tag's
// length, the tag and a pad byte to an even length, and makes the FORM size cover it. When the chunk
// cannot be written whole the file ends with the sound data again, its FORM size counting just that.
bool PutTagChunk(FILE* file, uint64_t audioEnd, std::vector<uint8_t> tag)
{
    uint8_t head[8] = {'I', 'D', '3', ' '};
    // The length is taken before the pad byte is added, as chunk sizes do not count it: a 175-byte
    // tag is written as 176 bytes with 175 in the head.
    PutBE(head + 4, static_cast<uint32_t>(tag.size()), 4);
    if (tag.size() & 1)
        tag.push_back(0);
    // audioEnd is 54 plus whole frames of 4 or 6 bytes, so it is even and the chunk starts where
    // AIFF requires it.
    bool ok = fseeko(file, static_cast<off_t>(audioEnd), SEEK_SET) == 0 && std::fwrite(head, 1, 8, file) == 8 &&
              std::fwrite(tag.data(), 1, tag.size(), file) == tag.size() && std::fflush(file) == 0;
    const off_t written = ok ? ftello(file) : -1;
    ok = ok && written > 8;
    const off_t end = ok ? written : static_cast<off_t>(audioEnd);
    // ftruncate works on the descriptor below the stream, so nothing may be left in the stream's
    // buffer when it runs.
    std::fflush(file);
    // Whatever followed (a longer tag of before, a chunk cut short) goes.
    ok = ftruncate(fileno(file), end) == 0 && ok;
    uint8_t size[4];
    // The FORM size leaves out the first 8 bytes of the file, the id and the size itself.
    PutBE(size, static_cast<uint32_t>(end - 8), 4);
    return fseeko(file, 4, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file) == 4 && std::fflush(file) == 0 && ok;
}

// Gives the AIFF take `path`, whose sound data ends at `audioEnd`, the title `title` in its own tag (its
// other frames, such as the comment of when it was recorded, stay). A take without a readable tag gets
// a new one.
bool RetitleAiffTake(const std::string& path, uint64_t audioEnd, const char16_t* title)
{
    // Opened for update, since a plain write mode would empty the take.
    FILE* file = std::fopen(path.c_str(), "r+b");
    if (!file)
        return false;
    constexpr uint32_t kLargestTag = 1u << 20;  // the take's own tag is a few hundred bytes
    std::vector<uint8_t> tag;
    uint8_t head[8];
    if (fseeko(file, static_cast<off_t>(audioEnd), SEEK_SET) == 0 && std::fread(head, 1, 8, file) == 8 &&
        std::memcmp(head, "ID3 ", 4) == 0) {
        const uint32_t length = uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 | uint32_t(head[6]) << 8 | head[7];
        // The length comes from the file, so the cap keeps a damaged value from asking for a huge
        // buffer. A tag that is cut short by the cap fails the size test in RetitledTag.
        tag.resize(std::min(length, kLargestTag));
        if (std::fread(tag.data(), 1, tag.size(), file) != tag.size())
            tag.clear();
    }
    std::vector<uint8_t> retitled = RetitledTag(tag, title);
    // Reached without a chunk, with a short read or with a tag that cannot be parsed. The comment
    // of the new tag then carries the present time, as the time of recording is not known here.
    if (retitled.empty())
        retitled = BuildTitleCommentTag(title, (CWideString(u"Recorded ") + GetDateTimeText()).GetString());
    const bool ok = PutTagChunk(file, audioEnd, std::move(retitled)) && platform::SyncStream(file);
    // fclose stands first so that the file is closed even when an earlier step failed.
    return std::fclose(file) == 0 && ok;
}

std::string SupportFolderUtf8()
{
    // An empty result means that there is no support folder, and callers give up on it rather than
    // build a path from the root.
    CWideString folder = GetSupportFolderPath();
    if (folder.GetLength() == 0)
        return {};
    char* utf8 = folder.ToUTF8();
    std::string result(utf8);
    delete[] utf8;
    return result;
}

bool PathExists(const std::string& path)
{
    struct stat st {};
    // Every stat failure counts as absent, even one for another reason than a missing file.
    // Creating files exclusively is what finally protects an existing one.
    return ::stat(path.c_str(), &st) == 0;
}

bool EndsWithNoCase(const std::u16string& text, const char16_t* tail)
{
    // Only the letters of `text` are lowered, so `tail` must be given in lower case: ".WAV"
    // matches u".wav" but would not match u".WAV".
    size_t n = std::char_traits<char16_t>::length(tail);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t a = text[text.size() - n + i];
        if (a >= u'A' && a <= u'Z')
            a = static_cast<char16_t>(a + 32);
        if (a != tail[i])
            return false;
    }
    return true;
}

CWideString Wide(const std::string& utf8) { return CWideString(utf8.c_str()); }

// The name of the take file `path`: its file name without the extension.
CWideString TakeName(const std::string& path)
{
    // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole text. The
    // last four characters are taken to be the extension: "Take 3.aif" gives "Take 3".
    const std::string base = path.substr(path.rfind('/') + 1);
    return Wide(base.substr(0, base.size() >= 4 ? base.size() - 4 : base.size()));
}
}  // namespace

CRecordingManager::CRecordingManager(CUSBDeviceLink* link)
    : m_link(link), m_writer(this), m_mainStep(this), m_ring(new uint8_t[kRingBytes]())
{
    // As large as the ring, so ProcessStep can convert everything waiting in one pass without
    // allocating.
    m_scratch.resize(kRingBytes);
    RegisterForAppMessage(kGetRecordSource, this);
    OfferLeftoverTake();
}

CRecordingManager::~CRecordingManager()
{
    UnregisterFromAppMessage(kGetRecordSource, this);
    // The writer thread can outlive the recording flag: ProcessStep clears the flag itself when
    // the next file of a split cannot be opened.
    if (IsRecording() || m_writer.HasThread())
        Stop();
    m_mainStep.Stop(false);
    std::lock_guard<std::mutex> lock(m_fileLock);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    delete[] m_ring;
}

bool CRecordingManager::Receive(int message, intptr_t value, void* /*sender*/)
{
    // The value carries the address of an int that receives the source, so a message without one
    // is left unanswered.
    if (message != kGetRecordSource || !value)
        return false;
    *MessageObject<int>(value) = GetSource();
    return true;
}

void CRecordingManager::SetSource(int formatCode, int source)
{
    // Stops before the format code changes, because the open file's header and frame size were
    // fixed for the old one. Stop also runs when nothing is recording, so each call sends
    // kStoppedRecording.
    Stop();
    m_formatCode.store(formatCode, std::memory_order_relaxed);
    m_source.store(source, std::memory_order_relaxed);
    if (m_link)
        m_link->SetRecordSource(source);
    // Sent last, so a listener that asks for the source gets the new one.
    SendAppMessage(kRecordSourceChanged, source, this);
}

// Decibels to an amplitude factor: 0 dB gives 1, 20 dB gives 10 and -6 dB about 0.5.
void CRecordingManager::SetGainDb(double db) { m_gain = std::pow(10.0, db / 20.0); }

void CRecordingManager::Log(const char16_t* text) { AppendLogLine(text, kLogName, true); }

// ---- Main thread: start and stop ----

void CRecordingManager::SetFedSources(uint32_t sources)
{
    // One bit per source: a mask of 6 (binary 110) means that sources 1 and 2 are fed. It is
    // stored before the test below, which reads it.
    m_fedSources = sources;
    if (IsRecording() && !IsSourceFed(GetSource())) {
        Stop();
        ShowUnfedSource(u"Recording stopped");
    }
}

bool CRecordingManager::IsSourceFed(int source) const
{
    // The range test comes first because shifting a 32-bit value by 32 or more, or by a negative
    // count, is undefined.
    return source >= 0 && source < 32 && ((m_fedSources >> source) & 1u) != 0;
}

void CRecordingManager::ShowUnfedSource(const char16_t* lead)
{
    // Sources 0 to 2 have their own wording; from 3 on they are channels counted from 1, so source
    // 3 is shown as channel 1.
    const int source = GetSource();
    CWideString text;
    if (source == 0)
        text.Format(u"%S: this audio setup has no mix made by the program", lead);
    else if (source == 1)
        text.Format(u"%S: this audio setup has no aux input", lead);
    else if (source == 2)
        text.Format(u"%S: this audio setup has no mic input", lead);
    else
        text.Format(u"%S: this audio setup has no channel %d", lead, source - 2);
    SetStatusBarText(text.GetString(), false, 0, 5000);
}

void CRecordingManager::Start()
{
    if (!m_link)
        return;
    // A source the graph does not feed would only make an empty take.
    if (!IsSourceFed(GetSource())) {
        ShowUnfedSource(u"Recording could not start");
        return;
    }
    CWideString line;
    line.Format(u"\nRecording started at %S", GetDateTimeText().GetString());
    Log(line.GetString());
    // A writer thread that is still there belongs to the previous take and must end before the
    // ring positions are reset, as it moves the read position itself.
    if (IsRecording() || m_writer.HasThread())
        Stop();
    m_readPos.store(0, std::memory_order_relaxed);
    m_writePos.store(0, std::memory_order_relaxed);
    int rate = CAudioStream::GetSampleRate();
    {
        std::lock_guard<std::mutex> lock(m_fileLock);
        if (m_file)
            CloseFileLocked();
        m_finishedParts.clear();
        // On failure the recording flag is still off and no thread was started, so returning here
        // leaves the manager stopped.
        if (!OpenFileLocked(rate)) {
            SetStatusBarText(u"Recording could not start: the recording file cannot be created", false, 0, 3000);
            return;
        }
    }
    // Set only after the file is open and the ring is empty. The writer thread starts after that,
    // so its first step finds a file to write to.
    m_recording.store(true, std::memory_order_release);
    if (m_useWriterThread)
        m_writer.StartThread();
    SendAppMessage(kStartedRecording, 0, this);
}

void CRecordingManager::Stop()
{
    // The order matters: first the flag goes off so that no new blocks are stored, then the writer
    // thread ends, and only then is the file closed. With nothing open, CloseFileLocked does
    // nothing, but the message below is still sent.
    m_recording.store(false, std::memory_order_release);
    m_writer.StopThread();
    // Without a writer thread the rest of the ring is written here. ProcessStep takes the file
    // lock itself, so it has to run before the block below locks it.
    if (!m_useWriterThread)
        ProcessStep();
    {
        std::lock_guard<std::mutex> lock(m_fileLock);
        CloseFileLocked();
    }
    SendAppMessage(kStoppedRecording, 0, this);
    if (m_loggedStop) {
        CWideString line;
        line.Format(u"Recording ended at %S", GetDateTimeText().GetString());
        Log(line.GetString());
    }
    m_loggedStop = true;
}

// ---- Files (file lock held) ----

const char* CRecordingManager::Extension() const { return m_fileFormat == kFileFormatWav ? ".wav" : ".aif"; }

std::string CRecordingManager::NextFileName(const std::string& folder, int* number) const
{
    // Takes the lowest free number, so gaps are filled: with 1 and 3 present the result is 2. Only
    // names with the current format's extension count, and an empty result means that all numbers
    // are taken.
    for (int n = 1; n <= kHighestNumber; ++n) {
        std::string name = "Vorlan Recording " + std::to_string(n) + Extension();
        if (!PathExists(folder + "/" + name)) {
            if (number)
                *number = n;
            return name;
        }
    }
    return {};
}

bool CRecordingManager::OpenFileLocked(int sampleRate)
{
    std::string support = SupportFolderUtf8();
    if (support.empty())
        return false;
    std::string temp = support + "/Recording temp";
    ::mkdir(temp.c_str(), 0755);
    // A number is free when neither a saved recording nor a file in "Recording temp" has it: an unsaved
    // take (of this run, of a part finished by a split, or left by an earlier run) is never replaced.
    // The file is created exclusively, so a name taken meanwhile moves on to the next number.
    std::string path;
    FILE* file = nullptr;
    for (int n = 1; n <= kHighestNumber && !file; ++n) {
        std::string candidate = "Vorlan Recording " + std::to_string(n) + Extension();
        path = temp + "/" + candidate;
        if (PathExists(support + "/Recording/" + candidate) || PathExists(path) ||
            std::find(m_finishedParts.begin(), m_finishedParts.end(), path) != m_finishedParts.end())
            continue;
        file = std::fopen(path.c_str(), "wbx");
        // Any error but an existing file, such as a folder that cannot be written, would meet the
        // next number too, so the search ends.
        if (!file && errno != EEXIST)
            return false;
    }
    if (!file)
        return false;
    m_file = file;
    m_currentPath = path;
    m_currentIsAiff = m_fileFormat != kFileFormatWav;
    m_bits = m_formatCode.load(std::memory_order_relaxed) == 2 ? 24 : 16;
    m_channels = 2;
    m_rate = sampleRate > 0 ? sampleRate : 44100;
    m_dataBytes = 0;
    m_writeFailed = false;
    // Counting starts again with each file, so after a split GetRecordedMs tells the length of the
    // current part.
    m_framesPushed.store(0, std::memory_order_relaxed);
    // The audio thread compares this with the frame size of its own blocks, so PCM of another
    // depth never gets into this file.
    m_frameBytes.store(m_bits / 8 * m_channels, std::memory_order_relaxed);
    m_rateForAudio.store(m_rate, std::memory_order_relaxed);

    uint8_t header[kAiffHeaderBytes] = {};
    size_t size;
    if (!m_currentIsAiff) {
        // The four zero bytes are the size, which PatchHeaderLocked fills in; the literal covers
        // exactly the first 16 bytes.
        std::memcpy(header, "RIFF\0\0\0\0WAVEfmt ", 16);
        PutLE(header + 16, 16, 4);
        PutLE(header + 20, 1, 2);
        PutLE(header + 22, static_cast<uint32_t>(m_channels), 2);
        PutLE(header + 24, static_cast<uint32_t>(m_rate), 4);
        // Bytes per second, then bytes per frame: 16-bit stereo at 44100 Hz gives 176400 and 4.
        PutLE(header + 28, static_cast<uint32_t>(m_bits * m_rate * m_channels / 8), 4);
        PutLE(header + 32, static_cast<uint32_t>(m_bits * m_channels / 8), 2);
        PutLE(header + 34, static_cast<uint32_t>(m_bits), 2);
        std::memcpy(header + 36, "data", 4);
        size = kWavHeaderBytes;
    } else {
        std::memcpy(header, "FORM\0\0\0\0AIFFCOMM", 16);
        // The COMM body has 18 bytes: 2 for channels, 4 for the frame count, 2 for bits and 10 for
        // the rate. The frame count at offset 22 is left for PatchHeaderLocked.
        PutBE(header + 16, 18, 4);
        PutBE(header + 20, static_cast<uint32_t>(m_channels), 2);
        PutBE(header + 26, static_cast<uint32_t>(m_bits), 2);
        PutExtended(header + 28, static_cast<uint32_t>(m_rate));
        // The SSND size follows at offset 42. The 8 bytes after it, offset and block size, stay
        // zero, so the sound starts right at 54.
        std::memcpy(header + 38, "SSND", 4);
        size = kAiffHeaderBytes;
    }
    // A file without a whole header is removed, so it neither takes up a number nor looks like a
    // take later.
    if (std::fwrite(header, 1, size, file) != size || std::fflush(file) != 0) {
        std::fclose(file);
        m_file = nullptr;
        std::remove(path.c_str());
        return false;
    }
    PatchHeaderLocked();
    // Published last: once the audio thread sees this flag, the frame size and the rate stored
    // above are visible to it as well.
    m_fileOpenForAudio.store(true, std::memory_order_release);
    return true;
}

// Writes the sizes of the sound data written so far (the file position is kept at the end).
void CRecordingManager::PatchHeaderLocked()
{
    if (!m_file)
        return;
    // The size fields have 32 bits. Stopping 64 below their limit leaves room for the 36, 46 and 8
    // added below without wrapping.
    uint32_t d = static_cast<uint32_t>(std::min<uint64_t>(m_dataBytes, 0xFFFFFFFFu - 64));
    uint8_t b[4];
    auto put = [&](long offset, uint32_t value, bool big) {
        if (big)
            PutBE(b, value, 4);
        else
            PutLE(b, value, 4);
        std::fseek(m_file, offset, SEEK_SET);
        std::fwrite(b, 1, 4, m_file);
    };
    // The total leaves out the first 8 bytes of the file: 44 - 8 = 36 for WAV, 54 - 8 = 46 for
    // AIFF. One second of 16-bit stereo at 44100 Hz has 176400 bytes of sound, so WAV gets 176436
    // and 176400, AIFF gets 176446, 44100 frames and 176408.
    if (!m_currentIsAiff) {
        put(4, d + 36, false);
        put(40, d, false);
    } else {
        put(4, d + 46, true);
        put(22, d / static_cast<uint32_t>(m_channels * m_bits / 8), true);
        put(42, d + 8, true);
    }
    // Back to the end, because the next fwrite in ProcessStep goes on from the current position.
    std::fseek(m_file, 0, SEEK_END);
    std::fflush(m_file);
}

void CRecordingManager::CloseFileLocked()
{
    if (!m_file)
        return;
    // The audio thread is told first, so blocks it starts on after seeing this are not stored for
    // a file that is closing. The path and m_dataBytes are kept on purpose: HasUnsavedTake and
    // SaveAs work from them once the file is closed.
    m_fileOpenForAudio.store(false, std::memory_order_release);
    PatchHeaderLocked();
    if (m_currentIsAiff) {
        // The ID3 chunk goes inside FORM; a full disk leaves the sound data whole without it.
        CWideString comment = CWideString(u"Recorded ") + GetDateTimeText().GetString();
        // Has to follow PatchHeaderLocked, which sets a FORM size for the sound alone; PutTagChunk
        // then raises it to cover the tag.
        PutTagChunk(m_file, kAiffHeaderBytes + m_dataBytes,
                    BuildTitleCommentTag(TakeName(m_currentPath).GetString(), comment.GetString()));
    }
    // A stopped take is on the disk before anything (a save, a power cut) can happen to it.
    platform::SyncStream(m_file);
    std::fclose(m_file);
    m_file = nullptr;
    m_lastRecording = m_currentPath;
}

// ---- A take left by an earlier run ----

namespace {

uint32_t GetLE(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    // Starts with the last byte, which is the highest: 44 AC reads as 0xAC44, or 44100.
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint32_t GetBE(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The format of a file this recorder wrote, read from its header (the sizes there are patched after
// every write step, so they describe what reached the disk). False for any other file.
struct TakeHeader {
    bool aiff = false;
    int bits = 16, channels = 2, rate = 44100;
    uint64_t dataBytes = 0;
};

bool ReadTakeHeader(const std::string& path, TakeHeader* out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t h[kAiffHeaderBytes] = {};
    // A WAV take may be shorter than the 54 bytes asked for, so each format checks the count
    // against its own header size.
    const size_t got = std::fread(h, 1, sizeof h, f);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    TakeHeader t;
    long headerBytes = 0;
    if (got >= size_t(kWavHeaderBytes) && !std::memcmp(h, "RIFF", 4) && !std::memcmp(h + 8, "WAVEfmt ", 8) &&
        !std::memcmp(h + 36, "data", 4)) {
        t.channels = int(GetLE(h + 22, 2));
        t.rate = int(GetLE(h + 24, 4));
        t.bits = int(GetLE(h + 34, 2));
        t.dataBytes = GetLE(h + 40, 4);
        headerBytes = kWavHeaderBytes;
    } else if (got >= size_t(kAiffHeaderBytes) && !std::memcmp(h, "FORM", 4) && !std::memcmp(h + 8, "AIFFCOMM", 8) &&
               !std::memcmp(h + 38, "SSND", 4)) {
        t.aiff = true;
        t.channels = int(GetBE(h + 20, 2));
        t.bits = int(GetBE(h + 26, 2));
        const int exponent = int(GetBE(h + 28, 2)) - 16383;
        // Undoes PutExtended: exponent 15 and mantissa 0xAC440000 give a shift by 16 and so 44100.
        // An exponent outside 0 to 31 gives rate 0, which is refused below.
        t.rate = exponent >= 0 && exponent < 32 ? int(GetBE(h + 30, 4) >> (31 - exponent)) : 0;
        // The SSND size includes the 8 bytes of offset and block size, which are not sound.
        const uint32_t ssnd = GetBE(h + 42, 4);
        t.dataBytes = ssnd >= 8 ? ssnd - 8 : 0;
        headerBytes = kAiffHeaderBytes;
    } else {
        return false;
    }
    if ((t.bits != 16 && t.bits != 24) || t.channels != 2 || t.rate <= 0 || size < headerBytes)
        return false;
    const uint64_t frame = uint64_t(t.bits / 8 * t.channels);
    // The header may promise more than the file holds, so the real size is the limit. The next
    // line drops a cut frame: 1003 bytes of 6-byte frames leave 1002.
    t.dataBytes = std::min<uint64_t>(t.dataBytes, uint64_t(size - headerBytes));
    t.dataBytes -= t.dataBytes % frame;
    *out = t;
    return true;
}

}  // namespace

// Goes through "Recording temp" and adopts the newest readable take as the current, closed one, so
// that HasUnsavedTake reports it and SaveAs can move it. No file is changed, and a missing folder
// just means that there is nothing to adopt.
void CRecordingManager::OfferLeftoverTake()
{
    const std::string support = SupportFolderUtf8();
    if (support.empty())
        return;
    const std::string temp = support + "/Recording temp";
    DIR* dir = ::opendir(temp.c_str());
    if (!dir)
        return;
    // The newest take with sound is offered; every other one stays where it is.
    std::string newest;
    TakeHeader chosen;
    struct timespec newestTime {};
    while (const dirent* entry = ::readdir(dir)) {
        const std::string path = temp + "/" + entry->d_name;
        struct stat st {};
        TakeHeader header;
        // Hidden entries, folders, files of another kind and takes without sound are passed over.
        if (entry->d_name[0] == '.' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !ReadTakeHeader(path, &header) || header.dataBytes == 0)
            continue;
        // Seconds are compared first and nanoseconds only on a tie; with equal times the take
        // found first stays.
        const bool newer = newest.empty() || st.st_mtim.tv_sec > newestTime.tv_sec ||
                           (st.st_mtim.tv_sec == newestTime.tv_sec && st.st_mtim.tv_nsec > newestTime.tv_nsec);
        if (newer) {
            newest = path;
            newestTime = st.st_mtim;
            chosen = header;
        }
    }
    ::closedir(dir);
    if (newest.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_fileLock);
        m_currentPath = newest;
        m_lastRecording = newest;
        m_currentIsAiff = chosen.aiff;
        m_bits = chosen.bits;
        m_channels = chosen.channels;
        m_rate = chosen.rate;
        // A byte count above zero while no file is open is what marks the take as unsaved.
        m_dataBytes = chosen.dataBytes;
    }
    m_rateForAudio.store(chosen.rate, std::memory_order_relaxed);
    // Lets GetRecordedMs tell the length of the adopted take: 176400 bytes of 4-byte frames are
    // 44100 frames, one second at 44100 Hz.
    m_framesPushed.store(static_cast<uint32_t>(chosen.dataBytes / uint64_t(chosen.bits / 8 * chosen.channels)),
                         std::memory_order_relaxed);
    CWideString line;
    line.Format(u"Unsaved recording kept from an earlier session: %S", Wide(newest).GetString());
    Log(line.GetString());
}

bool CRecordingManager::HasUnsavedTake()
{
    if (IsRecording())
        return false;
    std::lock_guard<std::mutex> lock(m_fileLock);
    // SaveAs sets the byte count to zero, so a take that has been saved no longer counts here.
    return !m_file && m_dataBytes > 0 && !m_currentPath.empty();
}

// ---- Audio thread ----

void CRecordingManager::WakeWriter() noexcept
{
    if (m_writer.HasThread())
        m_writer.Wake();
}

void CRecordingManager::StoreInRing(const uint8_t* pcm, int bytes) noexcept
{
    // While recording, only this side moves the write position and only ProcessStep moves the read
    // position. Acquiring the latter makes sure the writer has finished copying the bytes that are
    // overwritten here.
    int w = m_writePos.load(std::memory_order_relaxed);
    int r = m_readPos.load(std::memory_order_acquire);
    int fill = w - r;
    if (fill < 0)
        fill += kRingBytes;
    // What does not fit is cut from the end of the block, in whole frames: with room for 1000
    // bytes, a block of 1536 in 6-byte frames stores 996 and drops 540. The audio thread never
    // waits for space.
    int room = kRingBytes - kRingReserve - fill;
    int frame = m_frameBytes.load(std::memory_order_relaxed);
    int store = std::min(bytes, std::max(room, 0));
    store -= store % frame;
    if (store < bytes) {
        m_droppedBytes.fetch_add(bytes - store, std::memory_order_relaxed);
        m_lastOverflowFill.store(fill, std::memory_order_relaxed);
        m_lastOverflowBytes.store(bytes, std::memory_order_relaxed);
        // Released after the details above, so that LogOverflow, which acquires this count, sees
        // them.
        m_droppedBlocks.fetch_add(1, std::memory_order_release);
    }
    // A block that reaches the end of the ring is split: with 4 bytes left and 12 to store, 4 go
    // to the end and 8 to the start. Without a wrap the second copy has length zero.
    int first = std::min(store, kRingBytes - w);
    std::memcpy(m_ring + w, pcm, static_cast<size_t>(first));
    std::memcpy(m_ring, pcm + first, static_cast<size_t>(store - first));
    w += store;
    if (w >= kRingBytes)
        w -= kRingBytes;
    // Moves only after the bytes are in place, because the writer reads everything up to this
    // position.
    m_writePos.store(w, std::memory_order_release);
}

bool CRecordingManager::StoresAudio(int formatCode, int source, int bits) noexcept
{
    // These tests have to match those of PushSamples. If this said false while PushSamples would
    // store, silence would be missing from the take.
    if (formatCode != GetFormatCode() || source != GetSource() || (bits != 16 && bits != 24))
        return false;
    return m_recording.load(std::memory_order_acquire) && m_fileOpenForAudio.load(std::memory_order_acquire) &&
           m_frameBytes.load(std::memory_order_relaxed) == bits / 8 * 2;
}

void CRecordingManager::PushSilence(int formatCode, int source, int bits) noexcept
{
    if (formatCode != GetFormatCode() || source != GetSource() || (bits != 16 && bits != 24))
        return;
    // Silence raises no level; the levels are fresh as after any push.
    m_levelFresh.store(true, std::memory_order_release);
}

void CRecordingManager::PushSamples(int formatCode, int source, const uint8_t* pcm, int frames, int channels,
                                    int bits) noexcept
{
    // A block in a format or from a source that has just been replaced is ignored whole, so it
    // touches neither the file nor the levels.
    if (formatCode != GetFormatCode() || source != GetSource() || !pcm || frames <= 0 || channels != 2 ||
        (bits != 16 && bits != 24))
        return;
    const int bytesPerSample = bits / 8;
    if (m_recording.load(std::memory_order_acquire) && m_fileOpenForAudio.load(std::memory_order_acquire) &&
        m_frameBytes.load(std::memory_order_relaxed) == bytesPerSample * 2) {
        StoreInRing(pcm, frames * bytesPerSample * 2);
        m_framesPushed.fetch_add(static_cast<uint32_t>(frames), std::memory_order_relaxed);
    }
    // Levels are measured whether or not a take is being written, so a meter also works before the
    // recording starts.
    uint32_t top = 0, left = 0, right = 0;
    if (bits == 16) {
        for (int i = 0; i < frames; ++i) {
            // The cast to 16 bits restores the sign. The largest square, of -32768, is 1073741824
            // and still fits in 32 bits.
            int32_t l = static_cast<int16_t>(pcm[4 * i] | (pcm[4 * i + 1] << 8));
            int32_t r = static_cast<int16_t>(pcm[4 * i + 2] | (pcm[4 * i + 3] << 8));
            left = std::max(left, static_cast<uint32_t>(l * l));
            right = std::max(right, static_cast<uint32_t>(r * r));
        }
        top = std::max(left, right);
    } else {
        for (int i = 0; i < frames * 2; ++i) {
            // Takes the upper two of the three bytes, the top 16 bits of the sample, so both
            // depths share one level scale.
            int32_t s = static_cast<int16_t>(pcm[3 * i + 1] | (pcm[3 * i + 2] << 8));
            top = std::max(top, static_cast<uint32_t>(s * s));
        }
    }
    // Keeps the larger value even when GetLevels resets the slot at the same moment: a failed
    // exchange reloads `old` and the comparison is made again.
    auto raise = [](std::atomic<uint32_t>& slot, uint32_t value) {
        uint32_t old = slot.load(std::memory_order_relaxed);
        while (value > old && !slot.compare_exchange_weak(old, value, std::memory_order_relaxed)) {
        }
    };
    raise(m_levelMax, top);
    raise(m_levelLeft, left);
    raise(m_levelRight, right);
    m_levelFresh.store(true, std::memory_order_release);
}

// ---- Writer thread ----

void CRecordingManager::LogOverflow()
{
    // Reads and clears in one step, so blocks dropped from now on are counted for the next log
    // line.
    int blocks = m_droppedBlocks.exchange(0, std::memory_order_acquire);
    if (blocks == 0)
        return;
    int64_t bytes = m_droppedBytes.exchange(0, std::memory_order_relaxed);
    CWideString line;
    line.Format(u"The data to process now exceeds the circular buffer. Amount remaining: %d Amount more this cycle: "
                u"%d. The circular buffer is size %d. time: %S (%d blocks cut, %lld bytes lost)",
                m_lastOverflowFill.load(std::memory_order_relaxed), m_lastOverflowBytes.load(std::memory_order_relaxed),
                kRingBytes, GetDateTimeText().GetString(), blocks, static_cast<long long>(bytes));
    Log(line.GetString());
}

void CRecordingManager::ProcessStep()
{
    LogOverflow();
    // Everything between the two positions is handled in one step. Bytes that arrive meanwhile lie
    // behind `w` and wait for the next one.
    int r = m_readPos.load(std::memory_order_relaxed);
    int w = m_writePos.load(std::memory_order_acquire);
    int fill = w - r;
    if (fill < 0)
        fill += kRingBytes;
    if (fill == 0)
        return;
    // The writer is falling behind: the next blocks may no longer fit.
    constexpr int kNearlyFull = 24;
    if (fill > kRingBytes - kNearlyFull) {
        CWideString line;
        line.Format(u"Circular buffer is within %d of being maxed out - at %S", kNearlyFull,
                    GetDateTimeText().GetString());
        Log(line.GetString());
    }
    bool startMainStep = false;
    {
        std::lock_guard<std::mutex> lock(m_fileLock);
        // The split is tested before writing, so a part can exceed m_splitBytes by what the
        // previous step added. The bytes now waiting go to the next file.
        if (m_file && m_dataBytes > m_splitBytes.load(std::memory_order_relaxed) && !m_writeFailed) {
            // The finished part is saved on the main thread; the recording goes on in the next file.
            CloseFileLocked();
            m_finishedParts.push_back(m_lastRecording);
            startMainStep = true;
            // Without a next file, m_file is null and the write below is skipped. The flag makes
            // the main thread stop the recording and tell the user.
            if (!OpenFileLocked(m_rate)) {
                m_failurePending.store(true, std::memory_order_release);
                m_recording.store(false, std::memory_order_release);
            }
        }
        if (m_file && !m_writeFailed) {
            const int sample = m_bits / 8;
            const bool swap = m_currentIsAiff;
            uint8_t* out = m_scratch.data();
            int pos = r;
            for (int i = 0; i < fill; i += sample) {
                for (int k = 0; k < sample; ++k) {
                    // The ring holds the low byte first and AIFF wants the high byte first. A
                    // 24-bit sample at position 100 is read from 102, 101 and 100 when swapping.
                    // Each byte wraps on its own, as a sample may cross the end of the ring.
                    int from = pos + (swap ? sample - 1 - k : k);
                    if (from >= kRingBytes)
                        from -= kRingBytes;
                    out[i + k] = m_ring[from];
                }
                pos += sample;
                if (pos >= kRingBytes)
                    pos -= kRingBytes;
            }
            size_t want = static_cast<size_t>(fill);
            // Bytes beyond m_writeLimit are not attempted, which leaves `written` below `want` and
            // so takes the same path as a full disk.
            size_t allowed = m_dataBytes >= m_writeLimit ? 0 : std::min<uint64_t>(want, m_writeLimit - m_dataBytes);
            size_t written = allowed ? std::fwrite(out, 1, allowed, m_file) : 0;
            // The flush counts too, because fwrite may only have filled the stream's buffer.
            bool ok = written == want && std::fflush(m_file) == 0;
            // Only whole frames are counted: 1000 bytes of 6-byte frames count as 996, and the
            // truncation below removes the other 4.
            written -= written % static_cast<size_t>(sample * m_channels);
            m_dataBytes += written;
            if (!ok) {
                // A full disk: keep what was written whole and readable, then stop on the main thread.
                std::fflush(m_file);
                if (ftruncate(fileno(m_file),
                              static_cast<off_t>((m_currentIsAiff ? kAiffHeaderBytes : kWavHeaderBytes) +
                                                 m_dataBytes)) != 0) {
                }
                // Later steps write nothing more until OpenFileLocked clears this, but they go on
                // emptying the ring.
                m_writeFailed = true;
                m_failurePending.store(true, std::memory_order_release);
                startMainStep = true;
            }
            // Done after every write, so a take whose run ends abruptly still has sizes that
            // ReadTakeHeader can use.
            PatchHeaderLocked();
            if (m_channels == 2 && fill % (sample * 2) != 0) {
                CWideString line;
                line.Format(u"Incorrect multiple of bytes left to process: num bytes = %d, bit depth = %d - at %S",
                            fill, m_bits, GetDateTimeText().GetString());
                Log(line.GetString());
            }
        }
    }
    // The bytes count as consumed even when nothing was written, or the ring would fill up after a
    // failure. The position is released last because the audio thread may then reuse the space.
    r += fill;
    if (r >= kRingBytes)
        r -= kRingBytes;
    m_readPos.store(r, std::memory_order_release);
    if (startMainStep)
        m_mainStep.Start();
}

// ---- Main thread: results of the writer ----

void CRecordingManager::MainStep::Run()
{
    // Stops itself after one pass; ProcessStep starts it again when there is something new to hand
    // over.
    m_owner->HandWriterResults();
    Stop(false);
}

void CRecordingManager::HandWriterResults()
{
    std::vector<std::string> parts;
    {
        std::lock_guard<std::mutex> lock(m_fileLock);
        // Takes the list under the lock and moves the files without it, so the writer does not
        // wait for this disk work.
        parts.swap(m_finishedParts);
    }
    for (const std::string& part : parts) {
        std::string base = part.substr(part.rfind('/') + 1);
        std::string support = SupportFolderUtf8();
        std::string folder = support + "/Recording";
        ::mkdir(folder.c_str(), 0755);
        CWideString saved;
        // A part that cannot be moved stays in "Recording temp", where a later run can pick it up
        // through OfferLeftoverTake.
        if (support.empty() ||
            !MoveFileNoReplace(Wide(part).GetString(), Wide(folder + "/" + base).GetString(), &saved))
            continue;
        platform::SyncParentFolder(folder + "/" + base);
        platform::SyncParentFolder(part);
        GetAudioHooks().OnRecordingSaved(saved.GetString(), TakeName(part).GetString(), true);
    }
    // Taken and cleared at once, so a failure is reported one time. Stop is called here because it
    // ends the writer thread, which that thread cannot do to itself.
    if (m_failurePending.exchange(false, std::memory_order_acq_rel)) {
        Stop();
        SetStatusBarText(u"Recording stopped: the disk is full", false, 0, 5000);
    }
}

// ---- Main thread: queries and saving ----

bool CRecordingManager::GetLevels(bool reset, float* overall, float* left, float* right)
{
    // False means that no block came in since the last reset, so the caller can tell missing input
    // from silence.
    if (!m_levelFresh.load(std::memory_order_acquire))
        return false;
    // The peaks are squares, so they are divided by 32768 squared and the result is a power, not
    // an amplitude: a peak of 16384 gives 0.25. A null pointer leaves that peak unread and, on a
    // reset, uncleared.
    constexpr float kScale = 1.0f / 1073741824.0f;
    if (overall)
        *overall = static_cast<float>(reset ? m_levelMax.exchange(0) : m_levelMax.load()) * kScale;
    if (left)
        *left = static_cast<float>(reset ? m_levelLeft.exchange(0) : m_levelLeft.load()) * kScale;
    if (right)
        *right = static_cast<float>(reset ? m_levelRight.exchange(0) : m_levelRight.load()) * kScale;
    if (reset)
        m_levelFresh.store(false, std::memory_order_release);
    return true;
}

double CRecordingManager::GetRecordedMs() const
{
    // Counts frames pushed, including those cut by a full ring, so it can exceed the length of the
    // file. 22050 frames at 44100 Hz give 500 ms.
    return m_framesPushed.load(std::memory_order_relaxed) * 1000.0 / m_rateForAudio.load(std::memory_order_relaxed);
}

int CRecordingManager::GetPendingBytes() const
{
    int fill = m_writePos.load(std::memory_order_acquire) - m_readPos.load(std::memory_order_acquire);
    // A negative difference means that the write position has wrapped: write at 10 and read 20
    // before the end leaves 30 bytes.
    return fill < 0 ? fill + kRingBytes : fill;
}

CWideString CRecordingManager::GetDefaultName() const
{
    std::string support = SupportFolderUtf8();
    int number = 0;
    // Looks only at saved recordings, so the number can differ from that of the take in "Recording
    // temp". The name has no extension, and it is empty when no number is free.
    if (support.empty() || NextFileName(support + "/Recording", &number).empty())
        return CWideString();
    CWideString name;
    name.Format(u"Vorlan Recording %d", number);
    return name;
}

CWideString CRecordingManager::GetCurrentFilePath()
{
    // The path is copied under the lock because a split changes it on the writer thread.
    std::lock_guard<std::mutex> lock(m_fileLock);
    return Wide(m_currentPath);
}

CWideString CRecordingManager::GetLastRecording()
{
    std::lock_guard<std::mutex> lock(m_fileLock);
    return Wide(m_lastRecording);
}

CWideString CRecordingManager::SaveAs(const char16_t* name, bool addToLibrary)
{
    // Only a closed take can be moved, so a running one is ended first, even when the name is then
    // refused.
    if (IsRecording() || m_writer.HasThread())
        Stop();
    if (!name || !*name)
        return CWideString();
    // The name is a file name inside "Recording": no folder part, no "." or "..".
    std::u16string text(name);
    if (text.find(u'/') != std::u16string::npos || text == u"." || text == u"..")
        return CWideString();
    CWideString title(name);
    CWideString saved;
    {
        std::lock_guard<std::mutex> lock(m_fileLock);
        std::string support = SupportFolderUtf8();
        // Nothing to save: no sound, a take still open, no support folder or no path. A take that
        // was already saved has a byte count of zero and ends here too.
        if (m_dataBytes == 0 || m_file || support.empty() || m_currentPath.empty())
            return CWideString();
        std::string folder = support + "/Recording";
        ::mkdir(folder.c_str(), 0755);
        CWideString target = Wide(folder + "/") + name;
        // The extension is added only when the name lacks one. Otherwise its four characters are
        // left out of the title, so "Set 1.aif" gets the title "Set 1".
        if (!EndsWithNoCase(text, u".aif") && !EndsWithNoCase(text, u".wav"))
            target += m_currentIsAiff ? u".aif" : u".wav";
        else
            title = CWideString(name, static_cast<int>(text.size()) - 4);
        // An AIFF take carries its name in its own tag before the library (or anything else) can read
        // the saved file: whenever its tags are read, they hold the name, never the take's number.
        const uint64_t audioEnd = kAiffHeaderBytes + m_dataBytes;
        const bool retitled = m_currentIsAiff && RetitleAiffTake(m_currentPath, audioEnd, title.GetString());
        if (!MoveFileNoReplace(Wide(m_currentPath).GetString(), target.GetString(), &saved)) {
            // The take stays where it was, so its tag gets its own file name back instead of a
            // name it was never saved under.
            if (retitled)
                RetitleAiffTake(m_currentPath, audioEnd, TakeName(m_currentPath).GetString());
            return CWideString();
        }
        char* utf8 = saved.ToUTF8();
        // The take's new name and its leaving "Recording temp" both reach the disk.
        platform::SyncParentFolder(utf8);
        platform::SyncParentFolder(m_currentPath);
        m_currentPath = utf8;
        m_lastRecording = utf8;
        delete[] utf8;
        // Marks the take as saved, so HasUnsavedTake turns false and a second SaveAs does not move
        // it again.
        m_dataBytes = 0;
        m_framesPushed.store(0, std::memory_order_relaxed);
    }
    // Called after the lock is released, so the receiver may ask for the last recording, which
    // takes the same lock.
    GetAudioHooks().OnRecordingSaved(saved.GetString(), title.GetString(), addToLibrary);
    return saved;
}
