/*
 * Keeps a crate filled with the songs that satisfy its rules, either all of them or at least one.
 * Songs are judged at once by Refresh, RefreshDrive and EvaluateBatch, or in stages: BeginRefresh
 * queues the database's songs, RefreshStep sorts them into matched and unmatched, and ApplyRefresh
 * carries the result into the crate. A song in one of those three lists holds a reference that
 * must be released when it leaves them for good. Separate mutexes guard the rules, the work lists
 * and the journal, while membership changes run under the crate's own lock.
 */
#include "library/smart_crate.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "foundation/container_list.h"
#include "foundation/file_utils.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "library/drive_id.h"
#include "library/smart_crate_journal.h"
#include "library/smart_crate_manager.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace {

// StartLiveUpdates and StopLiveUpdates both walk this table, so a message added here is registered
// and unregistered alike.
constexpr int kListenedMessages[] = {kChangedSongInfo, kImportFinished, kRefreshAllSmartCrates, kRefreshSmartCrate};

// The field's raw stored 32-bit value. Returns: false when the song has none.
bool StoredValue(CSongInfo* song, int field, uint32_t* value)
{
    *value = 0;
    // `count` goes in as the room in bytes and must come back as 4; a field of another size counts
    // as having no value.
    int count = 4;
    return song && song->GetData().CopyValue(field, value, &count) && count == 4;
}

}  // namespace

// These range tests depend on the declaration order of ESmartCondition: a condition inserted
// between the end points joins the group.
bool IsStringCondition(ESmartCondition c) { return c >= ESmartCondition::kContains && c <= ESmartCondition::kAfter; }
bool IsNumberCondition(ESmartCondition c) { return c >= ESmartCondition::kEqualBool && c <= ESmartCondition::kAtMost; }
bool IsDateCondition(ESmartCondition c)
{
    return c == ESmartCondition::kBeforeDate || c == ESmartCondition::kAfterDate;
}

bool IsStringRuleField(int id)
{
    switch (id) {
    case kFieldFileName:
    case kFieldTitle:
    case kFieldArtist:
    case kFieldAlbum:
    case kFieldGenre:
    case kFieldComment:
    case kFieldGrouping:
    case kFieldRemixer:
    case kFieldLabel:
    case kFieldComposer:
    case kFieldYear:
    case kFieldKey:
        return true;
    default:
        return false;
    }
}

bool IsAudioSong(CSongInfo* song) { return song && !song->IsVideo(); }
bool IsVideoSong(CSongInfo* song) { return song && song->IsVideo(); }

// ---- Rules

bool CSmartCrateBasicRule::Equals(CSmartCrateRule* other)
{
    // The cast gives null for a rule of another kind, so rules of different kinds compare unequal
    // instead of failing.
    auto* basic = dynamic_cast<CSmartCrateBasicRule*>(other);
    return basic && basic->m_predicate == m_predicate;
}

CSmartCrateStringRule::CSmartCrateStringRule(int fieldId, ESmartCondition condition, const CWideString& entered)
    : m_field(fieldId), m_condition(condition), m_entered(entered)
{
    // Lower-cased once here. Matches and Equals both use m_lower, so rules entered as "House" and
    // "house" for the same field and condition are duplicates.
    char16_t* lower = WStrDup(entered.GetString());
    if (lower) {
        WStrToLower(lower);
        m_lower = CWideString(lower);
        delete[] lower;
    }
}

// Without a song or a field text, only kDoesNotContain passes. A song with no composer text
// therefore satisfies "does not contain bach" but not "is not bach". The copied text belongs to
// this method and is freed on the single way out below.
bool CSmartCrateStringRule::Matches(CSongInfo* song)
{
    const bool doesNotContain = m_condition == ESmartCondition::kDoesNotContain;
    if (!song)
        return doesNotContain;
    char16_t* text = song->CopyFieldText(m_field);
    const char16_t* value = m_lower.GetString();
    bool result = false;
    if (!text) {
        result = doesNotContain;
    } else {
        switch (m_condition) {
        case ESmartCondition::kContains:
            result = WStrStr(static_cast<const char16_t*>(text), value) != nullptr;
            break;
        case ESmartCondition::kIs:
            result = WStrCmp(text, value) == 0;
            break;
        case ESmartCondition::kDoesNotContain:
            result = WStrStr(static_cast<const char16_t*>(text), value) == nullptr;
            break;
        case ESmartCondition::kIsNot:
            result = WStrCmp(text, value) != 0;
            break;
        // Before and after are strict, so a text equal to the entered one satisfies neither.
        case ESmartCondition::kBefore:
            result = WStrCmp(text, value) < 0;
            break;
        case ESmartCondition::kAfter:
            result = WStrCmp(text, value) > 0;
            break;
        default:
            break;
        }
    }
    delete[] text;
    return result;
}

bool CSmartCrateStringRule::Equals(CSmartCrateRule* other)
{
    auto* rule = dynamic_cast<CSmartCrateStringRule*>(other);
    return rule && rule->m_condition == m_condition && rule->m_field == m_field && rule->m_lower == m_lower;
}

// The two bool conditions test bits, not equality: a stored 6 with m_value 2 shares a bit, so
// kEqualBool passes and kNotEqualBool fails. A song without a stored value fails every condition,
// the negative one included.
bool CSmartCrateUInt32Rule::Matches(CSongInfo* song)
{
    uint32_t stored = 0;
    if (!StoredValue(song, m_field, &stored))
        return false;
    switch (m_condition) {
    case ESmartCondition::kEqualBool:
        return (stored & m_value) != 0;
    case ESmartCondition::kNotEqualBool:
        return (stored & m_value) == 0;
    case ESmartCondition::kAtLeast:
        return stored >= m_value;
    // A stored 0 is treated as not known here: "at most 120" rejects 0 and accepts 1 to 120.
    case ESmartCondition::kAtMost:
        return stored != 0 && stored <= m_value;
    default:
        return false;
    }
}

bool CSmartCrateUInt32Rule::Equals(CSmartCrateRule* other)
{
    auto* rule = dynamic_cast<CSmartCrateUInt32Rule*>(other);
    return rule && !dynamic_cast<CSmartCrateBoolRule*>(other) && rule->m_condition == m_condition &&
           rule->m_value == m_value;
}

bool CSmartCrateBoolRule::Equals(CSmartCrateRule* other)
{
    auto* rule = dynamic_cast<CSmartCrateBoolRule*>(other);
    return rule && rule->m_condition == m_condition && rule->m_value == m_value;
}

bool CSmartCrateTimeTRule::Matches(CSongInfo* song)
{
    uint32_t stored = 0;
    if (!StoredValue(song, m_field, &stored))
        return false;
    // Read as signed, so a stored 0xFFFFFFFF is -1 and lies before 0. Both comparisons are strict:
    // a date equal to m_value is neither before nor after.
    const int32_t date = int32_t(stored);
    if (m_condition == ESmartCondition::kBeforeDate)
        return date < m_value;
    if (m_condition == ESmartCondition::kAfterDate)
        return date > m_value;
    return false;
}

bool CSmartCrateTimeTRule::Equals(CSmartCrateRule* other)
{
    auto* rule = dynamic_cast<CSmartCrateTimeTRule*>(other);
    return rule && rule->m_condition == m_condition && rule->m_value == m_value;
}

// ---- The crate

CSmartCrate::CSmartCrate(const CWideString& name) : CCrate(name) { SetPersistent(false); }

// A self-updating crate only has to stop listening; another one leaves its manager. The exchange
// hands the manager pointer out once, so a crate that Delete has already taken out is not removed
// a second time. Queued references are given back after the rules and songs are gone.
CSmartCrate::~CSmartCrate()
{
    if (m_selfUpdating.load())
        StopLiveUpdates();
    else if (CSmartCrateManager* manager = m_manager.exchange(nullptr))
        manager->RemoveSmartCrate(this);
    Reset();
    ReleasePending();
    std::lock_guard<std::mutex> hold(m_journalMutex);
    m_journal.reset();
}

CWideString CSmartCrate::EncodeSmartFileName(const CWideString& fullName)
{
    CWideString name = EncodeFileName(fullName);
    // The crate encoding ends in ".crate"; the smart crate's file ends in ".scrate".
    return CWideString(name.GetString(), name.GetLength() - WStrLen(CCrate::kExtension)) + kExtension;
}

// Swaps the extension back and leaves the decoding to the plain crate: "Jazz.scrate" has 11 units,
// less 7 gives "Jazz", and "Jazz.crate" is decoded. A name with another ending, or with nothing
// before the extension, gives an empty string.
CWideString CSmartCrate::DecodeSmartFileName(const CWideString& fileName)
{
    const int extension = WStrLen(kExtension);
    const int length = fileName.GetLength() - extension;
    if (length <= 0 || WStrCmp(fileName.GetString() + length, kExtension) != 0)
        return CWideString();
    return DecodeFileName(CWideString(fileName.GetString(), length) + CCrate::kExtension);
}

bool CSmartCrate::Matches(CSongInfo* song)
{
    std::lock_guard<std::recursive_mutex> hold(m_rulesMutex);
    // Without this, the match-all loop would run over no rules and accept every song.
    if (m_rules.empty())
        return false;
    if (m_matchAll.load()) {
        for (auto& rule : m_rules)
            if (!rule->Matches(song))
                return false;
        return true;
    }
    bool any = false;
    for (auto& rule : m_rules)
        any = rule->Matches(song) || any;  // every rule is evaluated
    return any;
}

// Takes over `rule`: it is either stored or, when an equal rule is present, deleted at once. The
// caller must not use the pointer afterwards.
void CSmartCrate::AddRule(CSmartCrateRule* rule)
{
    if (!rule)
        return;
    std::lock_guard<std::recursive_mutex> hold(m_rulesMutex);
    for (auto& present : m_rules) {
        if (present->Equals(rule)) {
            delete rule;
            return;
        }
    }
    m_rules.emplace_back(rule);
}

void CSmartCrate::AddBasicRule(SmartCratePredicate predicate)
{
    if (predicate)
        AddRule(new CSmartCrateBasicRule(predicate));
}

// `like` serves only for comparison and stays the caller's. The first equal rule goes, which is
// enough because AddRule admits no equal second one.
void CSmartCrate::RemoveRule(CSmartCrateRule* like)
{
    if (!like)
        return;
    bool empty = false;
    {
        std::lock_guard<std::recursive_mutex> hold(m_rulesMutex);
        auto it = std::find_if(m_rules.begin(), m_rules.end(), [&](auto& rule) { return rule->Equals(like); });
        if (it != m_rules.end())
            m_rules.erase(it);
        empty = m_rules.empty();
    }
    // With no rules left Matches rejects every song, so the next message would take the crate's
    // songs out one by one. Listening stops after the rules mutex has been let go.
    if (empty)
        StopLiveUpdates();
}

void CSmartCrate::RemoveAllRules()
{
    // Listening ends before the rules go, so that a message arriving afterwards does not judge
    // songs against an empty rule list.
    StopLiveUpdates();
    std::lock_guard<std::recursive_mutex> hold(m_rulesMutex);
    m_rules.clear();
}

int CSmartCrate::GetRuleCount()
{
    std::lock_guard<std::recursive_mutex> hold(m_rulesMutex);
    return int(m_rules.size());
}

void CSmartCrate::Reset()
{
    RemoveAllRules();
    RemoveAll();
}

void CSmartCrate::StartLiveUpdates()
{
    // The exchange lets one caller through; a repeated start does not register the crate twice.
    // StopLiveUpdates mirrors it.
    if (m_listening.exchange(true))
        return;
    if (gMessageDispatcher)
        for (int message : kListenedMessages)
            gMessageDispatcher->Register(message, this);
}

void CSmartCrate::StopLiveUpdates()
{
    if (!m_listening.exchange(false))
        return;
    if (gMessageDispatcher)
        for (int message : kListenedMessages)
            gMessageDispatcher->Unregister(message, this);
}

void CSmartCrate::SetSelfUpdating()
{
    if (!m_selfUpdating.load())
        StartLiveUpdates();
    // The destructor reads this flag to choose between stopping the updates and leaving the
    // manager.
    m_selfUpdating.store(true);
}

// ---- Refreshing

std::vector<CSongInfo*> CSmartCrate::TakeDatabaseSongs(int driveId, bool anyDrive)
{
    // Collects the songs under the database lock and gives each a reference, so that the caller
    // can judge them after the lock is released. The caller must release every song returned. When
    // the database cannot be locked the list is empty, which looks the same as a database without
    // songs.
    std::vector<CSongInfo*> songs;
    CDatabaseManager* manager = GetDatabaseManager();
    if (!manager || !manager->LockSongDatabase())
        return songs;
    for (CSongInfo* song = manager->FirstSong(); song; song = manager->NextSong()) {
        if (anyDrive || SameDrive(song->GetDriveId(), driveId)) {
            song->AddRef();
            songs.push_back(song);
        }
    }
    manager->UnlockSongDatabase();
    return songs;
}

// Brings one song's membership in line with the rules and leaves the crate alone when nothing
// changes. The callers here hold the crate's lock, which keeps the answer of ContainsSong true
// until the song is added or removed.
void CSmartCrate::Reconsider(CSongInfo* song)
{
    const bool held = ContainsSong(song);
    const bool matches = Matches(song);
    if (held && !matches)
        RemoveSong(song, false);
    else if (!held && matches)
        AddSong(song, false);
}

void CSmartCrate::Refresh()
{
    std::vector<CSongInfo*> songs = TakeDatabaseSongs(0, true);
    // The crate's lock is taken a step of songs at a time, so a table waits for one step at most.
    for (size_t start = 0; start < songs.size(); start += kStepSongs) {
        // A failed lock ends the refresh early, with the steps done so far kept; the loop below
        // still releases every song taken.
        if (!Lock())
            break;
        const size_t end = std::min(songs.size(), start + kStepSongs);
        for (size_t i = start; i < end; ++i)
            Reconsider(songs[i]);
        Unlock();
    }
    for (CSongInfo* song : songs)
        song->Release();
}

// Only adds: a song already in the crate stays even if it no longer matches. Refresh is the one
// that also removes.
void CSmartCrate::RefreshDrive(int driveId)
{
    std::vector<CSongInfo*> songs = TakeDatabaseSongs(driveId, false);
    if (Lock()) {
        for (CSongInfo* song : songs)
            if (!ContainsSong(song) && Matches(song))
                AddSong(song, false);
        Unlock();
    }
    for (CSongInfo* song : songs)
        song->Release();
}

void CSmartCrate::ReleasePending()
{
    // The references move to a local list under the mutex and are released after it, so that
    // nothing set off by a last release runs while m_workMutex is held.
    std::vector<CSongInfo*> released;
    {
        std::lock_guard<std::mutex> hold(m_workMutex);
        released.assign(m_pending.begin(), m_pending.end());
        released.insert(released.end(), m_matched.begin(), m_matched.end());
        released.insert(released.end(), m_unmatched.begin(), m_unmatched.end());
        m_pending.clear();
        m_matched.clear();
        m_unmatched.clear();
    }
    for (CSongInfo* song : released)
        song->Release();
}

// First stage of a refill. The crate is emptied and the remains of an earlier refill are released
// before new songs are queued. The caller then repeats RefreshStep until it answers true and calls
// ApplyRefresh.
void CSmartCrate::BeginRefresh()
{
    SetRefreshing(true, true);
    RemoveAll();
    ReleasePending();
    // Taken before m_workMutex is locked, so the walk through the database does not hold up users
    // of the work lists. The references pass to m_pending.
    std::vector<CSongInfo*> songs = TakeDatabaseSongs(0, true);
    std::lock_guard<std::mutex> hold(m_workMutex);
    m_pending.insert(m_pending.end(), songs.begin(), songs.end());
}

// Judges at most kStepSongs songs without touching the crate's contents. The answer is true once
// nothing is pending, also when nothing was pending to begin with.
bool CSmartCrate::RefreshStep()
{
    bool done = false;
    {
        std::lock_guard<std::mutex> hold(m_workMutex);
        // Held for the whole step, so all its songs are judged by the same rules; Matches locks it
        // again, which needs the recursive mutex. The order is work mutex first, rules mutex
        // second, as in EvaluateBatch; taking them the other way round elsewhere could deadlock.
        std::lock_guard<std::recursive_mutex> rules(m_rulesMutex);
        for (int i = 0; i < kStepSongs && !m_pending.empty(); ++i) {
            CSongInfo* song = m_pending.front();
            m_pending.pop_front();
            (Matches(song) ? m_matched : m_unmatched).push_back(song);
        }
        done = m_pending.empty();
    }
    // The refreshing state ends with the last verdict, ahead of ApplyRefresh. Both mutexes are
    // free by now, since SetRefreshing may post a message.
    if (done && m_refreshingFull.load())
        SetRefreshing(false, true);
    return done;
}

void CSmartCrate::ApplyRefresh()
{
    std::vector<CSongInfo*> matched, unmatched;
    {
        std::lock_guard<std::mutex> hold(m_workMutex);
        // The swap empties the shared lists and makes this call the owner of the references, so a
        // later ReleasePending cannot release them again.
        matched.swap(m_matched);
        unmatched.swap(m_unmatched);
    }
    if (Lock()) {
        // BeginRefresh emptied the crate, so this concerns songs that came in since then and
        // failed the rules. They are gathered first and removed in one call.
        CContainerList removals;
        removals.SetUnique(false);
        for (CSongInfo* song : unmatched)
            if (ContainsSong(song))
                removals.AddTail(song);
        if (removals.GetCount() > 0)
            RemoveSongs(&removals, false);
        Unlock();
    }
    // The passing songs go in a step at a time, so that a table waiting for the crate's lock waits
    // for one step only.
    for (size_t start = 0; start < matched.size(); start += kStepSongs) {
        if (!Lock())
            break;
        const size_t end = std::min(matched.size(), start + kStepSongs);
        // Makes room for one step's songs only: with 250 matches and a step of 100, the last round
        // would ask for 50.
        ReserveCapacity(int(end - start));
        for (size_t i = start; i < end; ++i)
            if (!ContainsSong(matched[i]))
                AddSong(matched[i], false);
        Unlock();
    }
    // Released whether or not the crate could be locked; these are the references taken in
    // TakeDatabaseSongs.
    for (CSongInfo* song : unmatched)
        song->Release();
    for (CSongInfo* song : matched)
        song->Release();
}

// Abandons a staged refill and leaves the crate empty; the songs held before BeginRefresh do not
// come back.
void CSmartCrate::CancelRefresh()
{
    ReleasePending();
    RemoveAll();
    if (m_refreshingFull.load())
        SetRefreshing(false, true);
}

// Takes the given songs out of a refill under way, so that ApplyRefresh neither adds nor removes
// them. Each entry erased carried one reference, which is released once the mutex is free.
void CSmartCrate::DropPendingSongs(CContainerList* songs)
{
    if (!songs)
        return;
    std::vector<CSongInfo*> dropped;
    {
        std::lock_guard<std::mutex> hold(m_workMutex);
        for (void* item = songs->First(); item; item = songs->Next()) {
            auto* song = static_cast<CSongInfo*>(item);
            for (auto* list : {&m_matched, &m_unmatched})
                if (auto it = std::find(list->begin(), list->end(), song); it != list->end()) {
                    list->erase(it);
                    dropped.push_back(song);
                }
            if (auto it = std::find(m_pending.begin(), m_pending.end(), song); it != m_pending.end()) {
                m_pending.erase(it);
                dropped.push_back(song);
            }
        }
    }
    for (CSongInfo* song : dropped)
        song->Release();
}

int CSmartCrate::GetPendingCount()
{
    std::lock_guard<std::mutex> hold(m_workMutex);
    return int(m_pending.size());
}

void CSmartCrate::SetRefreshing(bool value, bool full)
{
    // The state is compared before and after the store, so a message is posted only when the
    // overall answer changes, not on each call.
    const bool before = IsRefreshing();
    (full ? m_refreshingFull : m_refreshingBatch).store(value);
    const bool after = IsRefreshing();
    if (before != after)
        PostAppMessage(kUpdateSmartCrateRefresh, after ? 1 : 0, this);
}

// Does nothing here: changed songs reach the crate through Receive or EvaluateBatch.
void CSmartCrate::OnSongChanged(CSongInfo*) {}

void CSmartCrate::EvaluateBatch(CSongInfo* const* songs, int count)
{
    if (!songs || count <= 0)
        return;
    // A refill under way may have judged some of these songs before they changed; its verdicts are
    // renewed too, or applying the refill would undo what this batch settles.
    {
        std::lock_guard<std::mutex> hold(m_workMutex);
        if (!m_matched.empty() || !m_unmatched.empty()) {
            // A set, so that each judged song is looked up in the batch without scanning the whole
            // batch.
            const std::unordered_set<CSongInfo*> changed(songs, songs + count);
            std::vector<CSongInfo*> matched, unmatched;
            // A changed song gets a new verdict, the others stay on the side they were on.
            // References move along with the pointers, so none is taken or released. Songs still
            // in m_pending need nothing, as RefreshStep will judge them in their present state.
            for (auto* list : {&m_matched, &m_unmatched})
                for (CSongInfo* song : *list)
                    ((changed.contains(song) ? Matches(song) : list == &m_matched) ? matched : unmatched)
                        .push_back(song);
            m_matched.swap(matched);
            m_unmatched.swap(unmatched);
        }
    }
    if (!Lock())
        return;
    for (int i = 0; i < count; ++i)
        if (songs[i])
            Reconsider(songs[i]);
    Unlock();
}

// ---- Messages (self-updating crates)

bool CSmartCrate::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kChangedSongInfo: {
        auto* song = MessageObject<CSongInfo>(value);
        // The lock is taken before Reconsider, as it requires; when it fails the message still
        // counts as handled.
        if (song && Lock()) {
            Reconsider(song);
            Unlock();
        }
        return true;
    }
    case kImportFinished: {
        CDatabaseManager* manager = GetDatabaseManager();
        int driveId = 0;
        bool fromDrive = false;
        if (manager && sender && manager->LockDriveList()) {
            CContainerList* drives = manager->GetDriveList();
            for (const CContainerLinked* node = drives->GetHeadNode(); node; node = node->GetNext()) {
                auto* drive = static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem());
                // The sender is only compared by address with the listed drives, so it need not be
                // a drive at all. The id is read while the drive list is locked. An unknown sender
                // leads to a full Refresh.
                if (drive == sender) {
                    fromDrive = true;
                    driveId = drive->GetDriveId();
                }
            }
            manager->UnlockDriveList();
        }
        if (fromDrive)
            RefreshDrive(driveId);
        else
            Refresh();
        return true;
    }
    case kRefreshAllSmartCrates:
        Refresh();
        return true;
    case kRefreshSmartCrate:
        // The message names one crate; the others answer false and stay as they are.
        if (MessageObject<CSmartCrate>(value) != this)
            return false;
        Refresh();
        return true;
    default:
        return CCrate::Receive(message, value, sender);
    }
}

// ---- File

CSmartCrateJournal* CSmartCrate::FindSmartJournal()
{
    // The crate keeps ownership of the journal returned; null means that none has been made yet or
    // that it was handed out by ReleaseSmartJournal.
    std::lock_guard<std::mutex> hold(m_journalMutex);
    return m_journal.get();
}

std::unique_ptr<CSmartCrateJournal> CSmartCrate::ReleaseSmartJournal()
{
    // Ownership goes to the caller. The crate's pointer is null afterwards, so the next
    // GetOrCreateSmartJournal builds a new one.
    std::lock_guard<std::mutex> hold(m_journalMutex);
    return std::move(m_journal);
}

CSmartCrateJournal* CSmartCrate::GetOrCreateSmartJournal()
{
    // Held across check and creation, so two callers cannot each make a journal. Without a
    // start-up drive or a smart crates folder the answer is null and nothing is stored, so a later
    // call tries again.
    std::lock_guard<std::mutex> hold(m_journalMutex);
    if (m_journal)
        return m_journal.get();
    CDatabaseManager* manager = GetDatabaseManager();
    CDriveContainer* drive = FindStartupDriveContainer(manager);
    if (!drive)
        return nullptr;
    CWideString folder = GetSmartCratesFolder(drive->GetRootPath(), false);
    if (folder.GetLength() == 0)
        return nullptr;
    // The path is built from the full name of this moment, such as folder + "/Jazz.scrate"; a
    // later change of name goes through Rename.
    m_journal = std::make_unique<CSmartCrateJournal>(drive->GetDriveId(), CWideString(drive->GetRootPath()), this,
                                                     folder + u"/" + EncodeSmartFileName(GetFullName()));
    m_journal->SetDatabaseManager(manager);
    return m_journal.get();
}

// Writes through the journal now, whereas Save only marks the crate and queues the writing on the
// start-up drive.
bool CSmartCrate::SaveFile()
{
    CSmartCrateJournal* journal = GetOrCreateSmartJournal();
    return journal && journal->Save();
}

void CSmartCrate::Save()
{
    SetDirty(true);
    if (CDriveContainer* drive = FindStartupDriveContainer(GetDatabaseManager()))
        drive->QueueSmartCrateSave(this);
}

bool CSmartCrate::Rename(const CWideString& shortName)
{
    // Must be read before the base class renames, as the comparison below needs the former name.
    // If the full name comes out the same, the file is left alone.
    const CWideString oldFull = GetFullName();
    if (!CCrate::Rename(shortName))
        return false;
    const CWideString newFull = GetFullName();
    if (newFull == oldFull)
        return true;
    // The file exists on the start-up drive only; it follows the name.
    if (FindSmartJournal())
        if (CDriveContainer* drive = FindStartupDriveContainer(GetDatabaseManager()))
            drive->RenameCrateFile(this, newFull);
    return true;
}

void CSmartCrate::Delete()
{
    // The exchange clears the pointer, so the destructor will not ask the manager a second time.
    if (CSmartCrateManager* manager = m_manager.exchange(nullptr))
        manager->RemoveSmartCrate(this);
    if (CDriveContainer* drive = FindStartupDriveContainer(GetDatabaseManager())) {
        // A save still due would bring the file back.
        drive->ForgetSmartCrateSave(this);
        if (FindSmartJournal())
            drive->DeleteCrateFile(this);
    }
    // Comes last, because the manager and the drive are still handed this crate in the steps
    // above.
    CCrate::Delete();
}
