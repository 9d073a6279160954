#pragma once
// CSmartCrateJournal: a user smart crate's file, "<encoded full name>.scrate" in the "SmartCrates"
// folder of the start-up drive's library folder. It has the framing and the layout and song records of
// the crate file (crate_journal.h) and adds the options and the rules:
//
//   "vrsn"  text "1.0/Vorlan Dravon Smart Crate", first and once
//   "rart"  { "brut" byte }                 1 match all rules, 0 match any
//   "rlut"  { "brut" byte }                 live update 1 or 0
//   "rurt"  { "trft" condition key, "urkt" u32 field id, one value field }   one per rule, in order
//   "osrt", "ovct"                          the table layout, as the crate file
//   "otrk"  { "ptrk" path }                 the songs held when written
//
// The value field of a rule: "trpt" the text as entered (text fields; an empty text is an empty field,
// which reads back as a rule of an empty value), "urpt" u32 (bpm), "urbt" u32
// bit mask (status bits), "trtt" a date. Dates are written locale-free ("2024-03-05" for a local
// midnight, else "2024-03-05T10:20:30Z"); the reader also takes the user's short-date form.
// The file is always written whole (a smart crate is not persistent: nothing is appended).
//
// Reading: one "rurt" may carry several rules one after the other; a value field that does not fit
// its field id and condition makes no rule. A bool rule with another mask than the accepted one is
// refused and disables the journal (its file is then kept as it is). Other record tags and paths of
// missing songs make the crate keep its file on the drive; the records of other tags are kept as they
// are, after the layout records, by a rewrite.
// Thread: as the crate file: the drive's thread loads and saves, serialised by the journal mutex.

#include "library/crate_journal.h"
#include "library/smart_crate.h"

class CSmartCrate;
class CSmartCrateRule;

class CSmartCrateJournal : public CCrateJournal {
public:
    static constexpr uint32_t kTagMatchAll = MakeJournalTag("rart");
    static constexpr uint32_t kTagLiveUpdate = MakeJournalTag("rlut");
    static constexpr uint32_t kTagRule = MakeJournalTag("rurt");
    static constexpr uint32_t kTagFlag = MakeJournalTag("brut");
    static constexpr uint32_t kTagCondition = MakeJournalTag("trft");
    static constexpr uint32_t kTagField = MakeJournalTag("urkt");
    static constexpr uint32_t kTagText = MakeJournalTag("trpt");
    static constexpr uint32_t kTagNumber = MakeJournalTag("urpt");
    static constexpr uint32_t kTagMask = MakeJournalTag("urbt");
    static constexpr uint32_t kTagDate = MakeJournalTag("trtt");

    CSmartCrateJournal(int driveId, const CWideString& driveRoot, CSmartCrate* crate, const CWideString& path);
    ~CSmartCrateJournal() override;

    // Reads the file into the smart crate (options, rules, layout, songs). Returns: true when the file
    // was read as a smart crate file.
    bool Load() override;
    // The first record is "vrsn" with a non-empty text whose leading number is 1.
    bool ReadHeader(FILE* stream) override;
    void WriteHeader(FILE* stream) override;
    // Writes the whole file. Returns: true only when every record was written, the file was synced
    // and reads back as a smart crate file (a crate without songs is written too).
    bool RewriteFile(const CWideString& path, bool includeSubcrates) override;
    bool IsFileKept() const { return m_keepFile; }
    // Smart crates are written whole; nothing is appended.
    bool WriteNextQueued() override { return true; }

    // Record builders (the record buffer holds the result): "rart" (1 match all rules, 0 any),
    // "rlut" (1 live update) and one rule.
    void WriteMatchAllRecord(bool matchAll);
    void WriteLiveUpdateRecord(bool liveUpdate);
    // Returns: false (nothing built) for a rule of no condition (the built-in crates' rules).
    bool WriteRuleRecord(CSmartCrateRule* rule);
    // The rule's value field, when its kind fits the field id: "trpt" the text as entered (text
    // fields), "urbt" the status mask, "urpt" the rounded BPM, "trtt" the date added.
    void WriteRuleValue(CSmartCrateRule* rule, int field);

    // The key a condition is stored under ("cond_eq_bool" ...; null for none), and back (code-unit
    // comparison; kNone for a text that is no key).
    static const char16_t* GetConditionKey(ESmartCondition condition);
    static ESmartCondition FindCondition(const char16_t* key);

    // Dates of rules as the file holds them, and back (0 when the text is no date).
    static CWideString FormatRuleDate(int32_t value);
    static int32_t ParseRuleDate(const char16_t* text);

protected:
    void EnsureFolder() override;

private:
    void WriteFlagRecord(uint32_t tag, bool value);
    CSmartCrate* Smart() const;
    // The last "brut" byte of the record in the buffer (false without one).
    bool ReadFlagRecord();
    // Adds the rules of the "rurt" record in the buffer. Returns: true when one was added.
    bool ReadRuleRecord();

    bool m_keepFile = false;  // a rule was refused: the file is never rewritten
};
