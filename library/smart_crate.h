#pragma once
// CSmartCrate: a crate whose songs are chosen by rules: every song of the song database that passes
// them belongs to it. Its list is rebuilt by evaluating the rules and never recorded song by song
// (the crate is not persistent); the rules and two options live in its ".scrate" file on the
// start-up drive (smart_crate_journal.h).
//
// Two kinds exist. The built-in "All Audio..." and "All Videos..." are self-updating: they listen
// for song changes, imports and refresh requests and re-evaluate on the thread that delivers them.
// The user's smart crates belong to the smart crate manager (smart_crate_manager.h), which refills
// them on its own thread through BeginRefresh, RefreshStep and ApplyRefresh, 1000 songs a step, and
// re-evaluates changed songs in batches (EvaluateBatch).
//
// Rules. A rule tests one song; conditions are identified in files by their keys ("cond_con_str",
// ...). Text conditions compare the field's lower-case search text with the rule's lower-cased
// value, code unit by code unit, so they ignore case. Every condition is false for a missing song
// except "does not contain".
//
// Thread: the rules have their own lock (every rule change and evaluation takes it); the pending,
// matched and unmatched songs have theirs (shared with the manager's thread); list changes take the
// crate's lock. Lock order: the song database, then the crate, then the work lists, then the rules.

#include "library/crate.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class CSmartCrateJournal;
class CSmartCrateManager;
class CSongInfo;

// The twelve conditions, in the order of their keys.
enum class ESmartCondition : int {
    kNone = -1,
    kEqualBool,       // "cond_eq_bool": the stored value exists and (stored AND value) is not 0
    kNotEqualBool,    // "cond_neq_bool": the stored value exists and (stored AND value) is 0
    kAtLeast,         // "cond_greq_uint": the stored value exists and is at least the value
    kAtMost,          // "cond_lseq_uint": the stored value exists, is not 0 and is at most the value
    kContains,        // "cond_con_str"
    kIs,              // "cond_is_str"
    kDoesNotContain,  // "cond_dnc_str": also true for a missing song, value or search text
    kIsNot,           // "cond_isn_str"
    kBefore,          // "cond_bef_str": sorts before (code-unit order)
    kAfter,           // "cond_aft_str"
    kBeforeDate,      // "cond_bef_time": the stored date is below the value (signed)
    kAfterDate,       // "cond_aft_time"
};

bool IsStringCondition(ESmartCondition condition);
bool IsNumberCondition(ESmartCondition condition);
bool IsDateCondition(ESmartCondition condition);
// The fields a text rule may test (filename, song, artist, album, genre, comment, grouping, remixer,
// label, composer, year, key): every text field the rule editor offers, so that each of its rules
// outlives the crate's file (the file's own list once left the remixer out, losing such rules).
bool IsStringRuleField(int fieldId);

// The status bit mask that a bool rule read from a file may test: the locked beat grid. A file
// naming another mask is refused (see smart_crate_journal.h).
constexpr uint32_t kSmartCrateAcceptedMask = 2;

class CSmartCrateRule {
public:
    virtual ~CSmartCrateRule() = default;
    virtual bool Matches(CSongInfo* song) = 0;
    // Equal rules are of the same class and test the same (see each class).
    virtual bool Equals(CSmartCrateRule* other) = 0;
};

using SmartCratePredicate = bool (*)(CSongInfo* song);
// The predicates of "All Audio..." (a song that is not a video) and "All Videos...".
bool IsAudioSong(CSongInfo* song);
bool IsVideoSong(CSongInfo* song);

class CSmartCrateBasicRule : public CSmartCrateRule {
public:
    explicit CSmartCrateBasicRule(SmartCratePredicate predicate) : m_predicate(predicate) {}
    bool Matches(CSongInfo* song) override { return m_predicate && m_predicate(song); }
    bool Equals(CSmartCrateRule* other) override;

private:
    SmartCratePredicate m_predicate;
};

// A text condition on a text field. The value is kept as entered (written to the file) and lower-cased
// (compared).
class CSmartCrateStringRule : public CSmartCrateRule {
public:
    CSmartCrateStringRule(int fieldId, ESmartCondition condition, const CWideString& entered);
    bool Matches(CSongInfo* song) override;
    // Same condition, field and lower-case value.
    bool Equals(CSmartCrateRule* other) override;
    int GetFieldId() const { return m_field; }
    ESmartCondition GetCondition() const { return m_condition; }
    const CWideString& GetEnteredValue() const { return m_entered; }
    const CWideString& GetLowerValue() const { return m_lower; }

private:
    int m_field;
    ESmartCondition m_condition;
    CWideString m_lower;
    CWideString m_entered;
};

// A number condition on the stored 32-bit value of a field (bpm, status bits). Equal rules have the
// same condition and value; the field is not compared.
class CSmartCrateUInt32Rule : public CSmartCrateRule {
public:
    CSmartCrateUInt32Rule(int fieldId, ESmartCondition condition, uint32_t value)
        : m_field(fieldId), m_condition(condition), m_value(value)
    {
    }
    bool Matches(CSongInfo* song) override;
    bool Equals(CSmartCrateRule* other) override;
    int GetFieldId() const { return m_field; }
    ESmartCondition GetCondition() const { return m_condition; }
    uint32_t GetValue() const { return m_value; }

protected:
    int m_field;
    ESmartCondition m_condition;
    uint32_t m_value;
};

// A bit-mask condition on the status bits; equal as the number rule (but only to another bool rule).
class CSmartCrateBoolRule : public CSmartCrateUInt32Rule {
public:
    using CSmartCrateUInt32Rule::CSmartCrateUInt32Rule;
    bool Equals(CSmartCrateRule* other) override;
};

// A date condition on the date added (seconds since 1970).
class CSmartCrateTimeTRule : public CSmartCrateRule {
public:
    CSmartCrateTimeTRule(int fieldId, ESmartCondition condition, int32_t value)
        : m_field(fieldId), m_condition(condition), m_value(value)
    {
    }
    bool Matches(CSongInfo* song) override;
    bool Equals(CSmartCrateRule* other) override;
    int GetFieldId() const { return m_field; }
    ESmartCondition GetCondition() const { return m_condition; }
    int32_t GetValue() const { return m_value; }

private:
    int m_field;
    ESmartCondition m_condition;
    int32_t m_value;
};

class CSmartCrate : public CCrate {
public:
    static constexpr const char16_t* kExtension = u".scrate";
    static constexpr int kStepSongs = 1000;

    explicit CSmartCrate(const CWideString& name);
    ~CSmartCrate() override;

    bool IsSmartCrate() override { return true; }
    // The file name of a full name (the crate file encoding with ".scrate"), and back (empty when it
    // is none).
    static CWideString EncodeSmartFileName(const CWideString& fullName);
    static CWideString DecodeSmartFileName(const CWideString& fileName);

    // ---- Rules
    // With no rule, false. Match all: false at the first failing rule. Match any: every rule is
    // evaluated, true when one passed.
    bool Matches(CSongInfo* song);
    // Takes the rule; an equal rule already there makes the new one be deleted. Null is ignored.
    void AddRule(CSmartCrateRule* rule);
    void AddBasicRule(SmartCratePredicate predicate);
    // Removes and deletes the first rule equal to `like`; no rule left stops listening.
    void RemoveRule(CSmartCrateRule* like);
    void RemoveAllRules();
    int GetRuleCount();
    // Calls `visit` for every rule in order, under the rules lock.
    template <class Visit>
    void ForEachRule(Visit visit)
    {
        std::lock_guard<std::recursive_mutex> hold(m_rulesMutex);
        for (auto& rule : m_rules)
            visit(rule.get());
    }
    // Stops listening, deletes every rule and empties the list.
    void Reset();

    bool GetMatchAll() const { return m_matchAll.load(); }
    void SetMatchAll(bool all) { m_matchAll.store(all); }
    bool GetLiveUpdate() const { return m_liveUpdate.load(); }
    void SetLiveUpdate(bool live) { m_liveUpdate.store(live); }

    // ---- Self-updating (the built-in crates)
    void StartLiveUpdates();
    void StopLiveUpdates();
    bool IsListening() const { return m_listening.load(); }
    void SetSelfUpdating();
    bool IsSelfUpdating() const { return m_selfUpdating.load(); }

    // ---- Refreshing
    // Re-evaluates every song of the database on the calling thread.
    void Refresh();
    // Adds the matching songs of one drive (removes nothing).
    void RefreshDrive(int driveId);
    // Starts a background refill: the list is emptied and every song of the database is pending.
    void BeginRefresh();
    // Evaluates up to kStepSongs pending songs. Returns: true when none is left.
    bool RefreshStep();
    // Moves the evaluated songs into the list: the failing ones out, the passing ones in.
    void ApplyRefresh();
    // Drops the pending and evaluated songs and empties the list.
    void CancelRefresh();
    // Removes the listed songs (CSongInfo*) from the pending songs.
    void DropPendingSongs(CContainerList* songs);
    int GetPendingCount();
    // Sets the full (`full`) or the batch refreshing flag; a change of "either is set" posts
    // kUpdateSmartCrateRefresh with the new state and the crate as sender.
    void SetRefreshing(bool value, bool full);
    bool IsRefreshing() const { return m_refreshingFull.load() || m_refreshingBatch.load(); }
    // Hooks of the smart crate manager: a song changed (it reaches EvaluateBatch through the
    // manager's queue), and a batch of changed songs to re-evaluate against the rules.
    void OnSongChanged(CSongInfo* song);
    void EvaluateBatch(CSongInfo* const* songs, int count);

    // ---- Manager and file
    void SetSmartCrateManager(CSmartCrateManager* manager) { m_manager.store(manager); }
    CSmartCrateManager* GetSmartCrateManager() const { return m_manager.load(); }
    // The journal of the crate's file on the start-up drive, made when missing (null without a
    // start-up drive container).
    CSmartCrateJournal* GetOrCreateSmartJournal();
    CSmartCrateJournal* FindSmartJournal();
    // Takes the journal away (the start-up drive deletes the file).
    std::unique_ptr<CSmartCrateJournal> ReleaseSmartJournal();
    // The safe save of the file. Returns: false when the old file stays.
    bool SaveFile();

    bool Rename(const CWideString& shortName) override;
    // Leaves the manager, moves the file to the trash and announces kRemoveCrate.
    void Delete() override;
    // Marks the crate dirty and has the start-up drive's thread write its file whole soon.
    void Save() override;
    bool Receive(int message, intptr_t value, void* sender) override;

private:
    std::vector<CSongInfo*> TakeDatabaseSongs(int driveId, bool anyDrive);
    // Pre: the crate is locked. Adds or removes the song as it matches.
    void Reconsider(CSongInfo* song);
    void ReleasePending();

    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_matchAll{true};
    std::atomic<bool> m_liveUpdate{true};
    std::recursive_mutex m_rulesMutex;
    std::vector<std::unique_ptr<CSmartCrateRule>> m_rules;
    std::mutex m_workMutex;
    std::deque<CSongInfo*> m_pending;     // referenced
    std::vector<CSongInfo*> m_matched;    // referenced
    std::vector<CSongInfo*> m_unmatched;  // referenced
    std::atomic<bool> m_selfUpdating{false};
    std::atomic<bool> m_refreshingFull{false};
    std::atomic<bool> m_refreshingBatch{false};
    std::atomic<CSmartCrateManager*> m_manager{nullptr};
    std::mutex m_journalMutex;
    std::unique_ptr<CSmartCrateJournal> m_journal;
};
