/*
 * Turns a smart crate into the bytes of its file and back. Load opens the file, checks the header,
 * then takes record after record: options and rules go straight into the crate, while song paths
 * are gathered first and looked up once the file is closed. RewriteFile goes the other way,
 * building one record at a time in the shared record buffer and flushing it with WriteRecord
 * before the next is begun. A refused rule sets m_keepFile while loading, and RewriteFile then
 * leaves the file alone. Both work under the journal mutex, and the crate's own lock is taken
 * inside it.
 */
#include "library/smart_crate_journal.h"

#include "bus/app_utils.h"
#include "foundation/date_text.h"
#include "foundation/file_utils.h"
#include "foundation/wstr.h"
#include "library/database_manager.h"
#include "library/drive_id.h"
#include "library/smart_crate.h"
#include "library/song_database_journal.h"
#include "library/song_entry.h"
#include "metadata/song_info.h"
#include "platform/file_ops.h"

#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

const char16_t kVersionText[] = u"1.0/Vorlan Dravon Smart Crate";

// Reads exactly `count` decimal digits, so "2024" grows as 2, 20, 202, 2024. Signs, spaces and the
// terminating zero are rejected, and `out` is written only on success. The callers check the text
// length first and ask for four digits at most, so the int cannot overflow.
bool ParseDigits(const char16_t* text, int count, int* out)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
        value = value * 10 + (text[i] - u'0');
    }
    *out = value;
    return true;
}

}  // namespace

CSmartCrateJournal::CSmartCrateJournal(int driveId, const CWideString& driveRoot, CSmartCrate* crate,
                                       const CWideString& path)
    : CCrateJournal(driveId, driveRoot, crate, path)
{
    // The base class owns this field, so it is set in the body, after the base constructor has
    // run.
    m_folderKind = kNoFolder;
}

CSmartCrateJournal::~CSmartCrateJournal() = default;

// The downcast holds because the constructor accepts nothing but a CSmartCrate. The result may be
// null, which is why Load, ReadRuleRecord and RewriteFile test it before use.
CSmartCrate* CSmartCrateJournal::Smart() const { return static_cast<CSmartCrate*>(GetCrate()); }

void CSmartCrateJournal::EnsureFolder()
{
    GetSmartCratesFolder(m_driveRoot.GetLength() ? m_driveRoot.GetString() : nullptr, true);
}

// ---- Dates

CWideString CSmartCrateJournal::FormatRuleDate(int32_t value)
{
    // The form depends on the local time zone. Value 0 is midnight in a UTC zone and gives
    // "1970-01-01"; one hour east it is 01:00 local time and gives "1970-01-01T00:00:00Z". Value
    // 1709634030 gives "2024-03-05T10:20:30Z" wherever local time is not midnight.
    time_t seconds = time_t(value);
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[96];
    if (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0) {
        snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    } else {
        struct tm utc {};
        gmtime_r(&seconds, &utc);
        snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                 utc.tm_hour, utc.tm_min, utc.tm_sec);
    }
    return CWideString(text);
}

int32_t CSmartCrateJournal::ParseRuleDate(const char16_t* text)
{
    if (!text)
        return 0;
    // The length is tested before the fixed positions are indexed, so a short text is never read
    // past its end. A 10-character text such as "05/03/2024" has no hyphen at index 4 and goes on
    // to ParseDateText below.
    const int length = WStrLen(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if ((length == 10 || length == 20) && text[4] == u'-' && text[7] == u'-' && ParseDigits(text, 4, &year) &&
        ParseDigits(text + 5, 2, &month) && ParseDigits(text + 8, 2, &day) && month >= 1 && month <= 12 && day >= 1 &&
        day <= 31) {
        struct tm parts {};
        parts.tm_year = year - 1900;
        parts.tm_mon = month - 1;
        parts.tm_mday = day;
        if (length == 10) {
            // -1 lets mktime find out whether daylight saving applies on that day. With 0, a
            // summer date would come out an hour away from local midnight, and FormatRuleDate
            // would no longer write it in the short form.
            parts.tm_isdst = -1;
            return int32_t(mktime(&parts));  // local midnight
        }
        if (text[10] == u'T' && text[13] == u':' && text[16] == u':' && text[19] == u'Z' &&
            ParseDigits(text + 11, 2, &hour) && ParseDigits(text + 14, 2, &minute) &&
            ParseDigits(text + 17, 2, &second) && hour < 24 && minute < 60 && second < 61) {
            parts.tm_hour = hour;
            parts.tm_min = minute;
            parts.tm_sec = second;
            // The trailing Z means UTC, so timegm is used here and not mktime, which would shift
            // the value by the local offset.
            return int32_t(timegm(&parts));
        }
        // A 20-character text that begins as a date but has a bad time part counts as no date; it
        // is not tried as a short date.
        return 0;
    }
    // The user's short-date form, as older files hold it.
    return ParseDateText(text);
}

// ---- Building records

void CSmartCrateJournal::WriteHeader(FILE* stream)
{
    // The buffer is shared by all record builders, so each one starts by emptying it. The version
    // is a plain text field that serves as a whole record, so it needs no nested length to be
    // patched.
    ResetRecordBuffer();
    WriteTextField(kTagVersion, kVersionText);
    WriteRecord(stream);
}

namespace {

// Indexed by the value of ESmartCondition, so both lists must keep the same order: kContains is 4
// and gives "cond_con_str". These texts are stored in files, so changing one makes existing rules
// unreadable.
constexpr const char16_t* kConditionKeys[] = {
    u"cond_eq_bool", u"cond_neq_bool", u"cond_greq_uint", u"cond_lseq_uint", u"cond_con_str",  u"cond_is_str",
    u"cond_dnc_str", u"cond_isn_str",  u"cond_bef_str",   u"cond_aft_str",   u"cond_bef_time", u"cond_aft_time",
};

}  // namespace

const char16_t* CSmartCrateJournal::GetConditionKey(ESmartCondition condition)
{
    const int index = int(condition);
    // kNone is -1 and fails the lower bound. The null it yields is how WriteRuleRecord recognises
    // a rule that has no place in the file.
    return index >= 0 && index < int(std::size(kConditionKeys)) ? kConditionKeys[index] : nullptr;
}

ESmartCondition CSmartCrateJournal::FindCondition(const char16_t* key)
{
    // A condition field too short for one character arrives here as null, and the rule then stays
    // without a condition.
    if (!key)
        return ESmartCondition::kNone;
    for (int i = 0; i < int(std::size(kConditionKeys)); ++i)
        if (WStrCmp(key, kConditionKeys[i]) == 0)
            return ESmartCondition(i);
    return ESmartCondition::kNone;
}

void CSmartCrateJournal::WriteMatchAllRecord(bool matchAll) { WriteFlagRecord(kTagMatchAll, matchAll); }

void CSmartCrateJournal::WriteLiveUpdateRecord(bool liveUpdate) { WriteFlagRecord(kTagLiveUpdate, liveUpdate); }

void CSmartCrateJournal::WriteFlagRecord(uint32_t tag, bool value)
{
    // The length is written as 0 and patched at offset 4, behind the tag, once the content is
    // known. The 8 bytes of tag and length do not count: with a nested header of 8 bytes and one
    // flag byte the record is 17 bytes long and the patched length is 9.
    ResetRecordBuffer();
    WriteTag(tag);
    WriteLength(0);
    WriteU8Field(kTagFlag, value ? 1 : 0);
    PatchU32(4, uint32_t(GetRecordLength() - 8));
}

bool CSmartCrateJournal::WriteRuleRecord(CSmartCrateRule* rule)
{
    ResetRecordBuffer();
    ESmartCondition condition = ESmartCondition::kNone;
    int field = 0;
    // A bool rule derives from the number rule, so the second cast catches it too; condition and
    // field are all that is needed here, and WriteRuleValue tells the two apart.
    if (auto* text = dynamic_cast<CSmartCrateStringRule*>(rule)) {
        condition = text->GetCondition();
        field = text->GetFieldId();
    } else if (auto* number = dynamic_cast<CSmartCrateUInt32Rule*>(rule)) {
        condition = number->GetCondition();
        field = number->GetFieldId();
    } else if (auto* date = dynamic_cast<CSmartCrateTimeTRule*>(rule)) {
        condition = date->GetCondition();
        field = date->GetFieldId();
    }
    const char16_t* key = GetConditionKey(condition);
    if (!key)
        return false;
    WriteTag(kTagRule);
    WriteLength(0);
    // Condition and field id have to come before the value, because ReadRuleRecord makes the rule
    // at the moment it meets the value.
    WriteTextField(kTagCondition, key);
    WriteU32Field(kTagField, uint32_t(field));
    WriteRuleValue(rule, field);
    PatchU32(4, uint32_t(GetRecordLength() - 8));
    return !HasOverflowed();
}

void CSmartCrateJournal::WriteRuleValue(CSmartCrateRule* rule, int field)
{
    if (auto* text = dynamic_cast<CSmartCrateStringRule*>(rule); text && IsStringRuleField(field)) {
        if (text->GetEnteredValue().GetLength() > 0) {
            // The text as entered is stored, not the lower-case one, so the user's capitals
            // survive; the rule's constructor gets this text again when the file is read.
            WriteTextField(kTagText, text->GetEnteredValue().GetString());
        } else {
            // An empty value (a year rule may have one) is an empty field, so the rule is read back.
            WriteTag(kTagText);
            WriteLength(0);
        }
    } else if (auto* mask = dynamic_cast<CSmartCrateBoolRule*>(rule); mask && field == kFieldStatus) {
        WriteU32Field(kTagMask, mask->GetValue());
    } else if (auto* number = dynamic_cast<CSmartCrateUInt32Rule*>(rule); number && field == kFieldBPMRounded) {
        WriteU32Field(kTagNumber, number->GetValue());
    } else if (auto* date = dynamic_cast<CSmartCrateTimeTRule*>(rule); date && field == kFieldDateAdded) {
        WriteTextField(kTagDate, FormatRuleDate(date->GetValue()).GetString());
    }
}

// ---- Reading

bool CSmartCrateJournal::ReadHeader(FILE* stream) { return CCrateJournal::ReadHeader(stream); }

bool CSmartCrateJournal::ReadFlagRecord()
{
    bool value = false;
    while (GetRemaining() >= 8) {
        const uint32_t field = ReadTag();
        const uint32_t length = ReadLength();
        // Compared unsigned, so a huge length such as 0xFFFFFFFF ends the loop instead of passing
        // as a negative number.
        if (length > uint32_t(GetRemaining()))
            break;
        const int start = GetReadPosition();
        if (field == kTagFlag && length >= 1)
            value = ReadU8() != 0;
        // Steps by the stated length and not by what was read, so a longer flag field or an
        // unknown field still leaves the position at the next header. When several flags are
        // present the last one counts.
        m_readPosition = start + int(length);
    }
    return value;
}

bool CSmartCrateJournal::ReadRuleRecord()
{
    // Works as a small state machine: field id and condition are remembered until a value field
    // completes the rule, then both are cleared for the next one. For example, "trft"
    // cond_con_str, "urkt" and "trpt" make one text rule, and a second "trpt" right after it makes
    // nothing.
    CSmartCrate* crate = Smart();
    int field = 0;
    ESmartCondition condition = ESmartCondition::kNone;
    bool added = false;
    while (GetRemaining() >= 8) {
        const uint32_t tag = ReadTag();
        const uint32_t length = ReadLength();
        if (length > uint32_t(GetRemaining()))
            break;  // a field that overruns the record ends it
        const int start = GetReadPosition();
        char16_t* text = nullptr;
        // The first letter of a tag gives the type of its content: 't' for UTF-16 text, 'u' for a
        // 32-bit number. The buffer from ReadUTF16 belongs to this loop and is freed at the end of
        // each pass.
        if ((tag >> 24) == 't' && length >= 2)
            text = ReadUTF16(int(length / 2));
        uint32_t number = 0;
        if ((tag >> 24) == 'u' && length >= 4)
            number = ReadU32();
        CSmartCrateRule* made = nullptr;
        bool refused = false;
        const bool ready = field != 0 && condition != ESmartCondition::kNone;
        // The length test makes sure that `number` was really read; a shorter field would
        // otherwise make a rule with the value 0.
        const bool numberFits = ready && (field == kFieldBPMRounded || field == kFieldStatus) &&
                                IsNumberCondition(condition) && length >= 4;
        if (tag == kTagCondition) {
            condition = FindCondition(text);
        } else if (tag == kTagField && length >= 4) {
            field = int(number);
        } else if (tag == kTagText && (text || length == 0) && ready && IsStringRuleField(field) &&
                   IsStringCondition(condition)) {
            // A zero-length field has no buffer and stands for the empty value. A field of one
            // byte has no buffer either, but makes no rule.
            made = new CSmartCrateStringRule(field, condition, CWideString(text ? text : u""));
        } else if (tag == kTagNumber && numberFits) {
            made = new CSmartCrateUInt32Rule(field, condition, number);
        } else if (tag == kTagMask && numberFits) {
            if (number == kSmartCrateAcceptedMask) {
                made = new CSmartCrateBoolRule(field, condition, number);
            } else {
                // Leaving out just this rule would change which songs the crate selects, and a
                // rewrite would lose the rule for good. So the journal is disabled and the file
                // marked as not to be rewritten.
                SetEnabled(false);
                m_keepFile = true;
                refused = true;
            }
        } else if (tag == kTagDate && ready && field == kFieldDateAdded && IsDateCondition(condition)) {
            made = new CSmartCrateTimeTRule(field, condition, ParseRuleDate(text));
        }
        delete[] text;
        m_readPosition = start + int(length);
        if (made || refused) {
            if (made && crate) {
                // The crate owns the rule from here on and may delete it at once as a duplicate,
                // so `made` must not be touched afterwards.
                crate->AddRule(made);
                added = true;
            } else {
                delete made;
            }
            field = 0;
            condition = ESmartCondition::kNone;
        }
    }
    return added;
}

bool CSmartCrateJournal::Load()
{
    SetBusy();
    CSmartCrate* crate = Smart();
    bool read = false;
    if (BeginLibraryWrite()) {
        std::vector<CWideString> pending;
        bool unread = false;                        // records this program does not read (logged)
        std::vector<std::vector<uint8_t>> unknown;  // those of unknown tags, whole, for the next rewrite
        if (m_mutex.Lock()) {
            const CWideString path = GetPath();
            FILE* file = WFOpen(path.GetString(), u"rb");
            // Remembers which file was opened: only a refused main file is put aside further down,
            // not the safe copy.
            const bool fromSafe = !file;
            if (!file)
                file = WFOpen((path + kSafeSuffix).GetString(), u"rb");  // a save cut off before its rename
            bool refused = false;
            if (file) {
                platform::LockFileExclusive(file);
                refused = !ReadHeader(file);
                if (!refused) {
                    read = true;
                    uint32_t tag = 0, length = 0;
                    while (ReadFieldHeader(file, &tag, &length)) {
                        if (!ReadRecord(file, length)) {
                            // An oversized record is passed over and reading goes on with the next
                            // header; any other failure ends the loop, and what was read so far is
                            // kept.
                            if (GetReadStatus() != ReadStatus::kOversized)
                                break;
                            unread = true;
                            if (crate)
                                crate->KeepFileOnDrive(m_driveIndex);
                            continue;
                        }
                        if (tag == kTagMatchAll) {
                            if (crate)
                                crate->SetMatchAll(ReadFlagRecord());
                        } else if (tag == kTagLiveUpdate) {
                            if (crate)
                                crate->SetLiveUpdate(ReadFlagRecord());
                        } else if (tag == kTagRule) {
                            ReadRuleRecord();
                        } else if (tag == kTagTrack || tag == kTagRemoveTrack || tag == kTagSort || tag == kTagColumn ||
                                   tag == kTagRemoveColumn) {
                            std::u16string relative;
                            // Of these records only some yield a path; those that leave it empty
                            // are finished here. A track record appends its path and a removal
                            // erases all equal ones, so adding A, adding B and removing A leaves
                            // B.
                            ReadNested(tag, &relative);
                            CWideString full;
                            if (relative.empty())
                                continue;
                            if (!CSongDatabaseJournal::JoinDrivePath(m_driveRoot, relative.c_str(), false, &full)) {
                                unread = true;
                                if (crate)
                                    crate->KeepFileOnDrive(m_driveIndex);
                                continue;
                            }
                            if (tag == kTagTrack)
                                pending.push_back(full);
                            else
                                std::erase(pending, full);
                        } else {
                            unread = true;
                            unknown.push_back(WholeRecord(tag, length));
                            if (crate)
                                crate->KeepFileOnDrive(m_driveIndex);
                        }
                    }
                    if (crate)
                        crate->SetUnreadRecords(m_driveIndex, std::move(unknown));
                }
                platform::UnlockFile(file);
                fclose(file);
                if (unread || m_keepFile)
                    AppendLogLine((CWideString(CCrateJournal::kUnreadText) + path).GetString(), kLogName, true);
            }
            // A file that cannot be read goes aside, so that the crate's next save (at quit at the
            // latest) does not take its place.
            if (refused && !fromSafe)
                KeepDamagedFile(path);
            CDatabaseManager* manager = GetDatabaseManager();
            // Runs after the file is closed. A path listed twice enters the crate once, thanks to
            // the ContainsSong test, and the song is referenced while it is being added. A path
            // that yields no song marks the file to be kept, since a rewrite would drop that path.
            for (const CWideString& full : pending) {
                CSongInfo* song = manager ? manager->GetOrCreateSongInfo(full.GetString(), false, false) : nullptr;
                if (song && crate && crate->Lock()) {
                    song->AddRef();
                    if (!crate->ContainsSong(song))
                        crate->AddSong(song, false);
                    crate->Unlock();
                    song->Release();
                } else if (crate) {
                    crate->KeepFileOnDrive(m_driveIndex);
                }
            }
            m_mutex.Unlock();
        }
        EndLibraryWrite();
    }
    ClearBusy();
    // Set even when nothing could be read, so loaded means that the attempt was made; the return
    // value tells whether a smart crate file was found.
    m_loaded = true;
    if (crate)
        crate->Renumber();
    return read;
}

// ---- Writing whole

bool CSmartCrateJournal::RewriteFile(const CWideString& path, bool includeSubcrates)
{
    CSmartCrate* crate = Smart();
    // The lock is the last operand, so an earlier refusal returns without holding it. Each later
    // return releases it first.
    if (IsFailed() || m_keepFile || !m_mutex.Lock())
        return false;
    FILE* file = WFOpen(path.GetString(), u"wb");
    if (!file) {
        m_mutex.Unlock();
        Report(u"A smart crate file could not be written: ");
        return false;
    }
    platform::LockFileExclusive(file);
    Step("opened");
    WriteHeader(file);
    // From here `ok` carries the first failure along: later records are skipped, but the clean-up
    // at the end still runs.
    bool ok = !ferror(file);
    if (crate) {
        WriteMatchAllRecord(crate->GetMatchAll());
        ok = ok && WriteRecord(file);
        WriteLiveUpdateRecord(crate->GetLiveUpdate());
        ok = ok && WriteRecord(file);
        // The rules lock is held during this loop, so the set of rules cannot change halfway. A
        // rule for which no record is built is passed over without failing the save, and the reset
        // clears a partly built record.
        crate->ForEachRule([&](CSmartCrateRule* rule) {
            if (ok && WriteRuleRecord(rule))
                ok = WriteRecord(file);
            ResetRecordBuffer();
        });
        // The journal's own sort is the starting value, which the crate's stored sort may replace.
        // Without a column name no sort record is written.
        CWideString sortName = GetSortName();
        bool sortReversed = IsSortReversed();
        crate->GetStoredSort(&sortName, &sortReversed);
        if (ok && sortName.GetLength()) {
            WriteSortRecord(sortName, sortReversed);
            ok = WriteRecord(file);
        }
        for (const auto& [name, width] : crate->GetLayoutItems()) {
            if (!ok)
                break;
            WriteColumnRecord(name, width, true);
            ok = WriteRecord(file);
        }
        // The records of tags this program does not read stay in the file as they were.
        if (!includeSubcrates)
            ok = ok && WriteUnreadRecords(file, false);
        std::vector<CSongInfo*> songs;
        if (crate->Lock()) {
            if (includeSubcrates) {
                crate->CollectSongsOfDrive(&songs, m_driveIndex);
            } else {
                for (int i = 0; i < crate->GetCount(); ++i) {
                    CSongEntry* entry = crate->EntryAt(i);
                    CSongInfo* song = entry ? entry->GetSong() : nullptr;
                    if (song && SameDrive(song->GetDriveId(), m_driveIndex))
                        songs.push_back(song);
                }
            }
            std::unordered_set<CSongInfo*> seen;
            // Keeps the first of equal songs, so A, B, A becomes A, B.
            std::erase_if(songs, [&](CSongInfo* s) { return !seen.insert(s).second; });
            for (CSongInfo* song : songs)
                song->AddRef();
            crate->Unlock();
        }
        // Does not stop at a failure, because each song still has to give back the reference taken
        // above.
        for (CSongInfo* song : songs) {
            if (ok && song->IsInLibrary() && WriteTrackRecord(song, true))
                ok = WriteRecord(file);
            ResetRecordBuffer();
            song->Release();
        }
    }
    // The flush hands the stream's buffered bytes to the system before the sync; both come before
    // the close so that their failures still count.
    ok = ok && fflush(file) == 0;
    Step("written");
    ok = ok && platform::SyncStream(file);
    platform::UnlockFile(file);
    // fclose stands first so that the file is closed even when `ok` is already false.
    ok = fclose(file) == 0 && ok;
    if (ok) {
        // Opens the finished file afresh and checks its header only; the records behind it are not
        // read again.
        FILE* check = WFOpen(path.GetString(), u"rb");
        ok = check && ReadHeader(check);
        if (check)
            fclose(check);
    }
    m_mutex.Unlock();
    return ok;
}
