/*
 * Implements the message records: how each kind of value answers the shared getters, compares with
 * another record and is duplicated, and how records are made, refilled and parsed. Memory for a
 * record comes from one pool of equal blocks, while texts and fraction pairs are separate heap
 * allocations that the record owns and its destructor frees. The New and Set factories fill the
 * header first and then the value; a Set call refills the given record when its kind matches, so
 * repeated publishing can keep using one record. The parsers turn name and value pairs into a
 * plain record that carries addresses but no value.
 */
#include "bus/userio_message_data.h"

#include "bus/block_pool.h"
#include "bus/message_names.h"
#include "foundation/wstr.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Bytes in one pool block. It has to hold the largest record kind, which the assertions below
// check at compile time.
constexpr size_t kRecordBlock = 128;
// Constant-initialised, so a static object in another source file can already make records before
// any run-time initialisation has happened here.
constinit CBlockPool g_recordPool(kRecordBlock, 512);

bool Equal(const char16_t* a, const char16_t* b) { return WStrCmp(a, b) == 0; }

int ReadDecimal(const char16_t* text) { return WStrToInt(text); }

}  // namespace

void* UserIO_MessageData::operator new(size_t size)
{
    // A record larger than a block is treated like an exhausted pool and ends the program. Callers
    // of new therefore never get null and need not check for it.
    void* block = size <= g_recordPool.BlockSize() ? g_recordPool.Take() : nullptr;
    if (!block) {
        std::fputs("nuvio: out of memory for user-input records\n", stderr);
        std::abort();
    }
    return block;
}

// The virtual destructor has run by now, so a text or pair is already freed and only the block
// itself goes back. Since blocks are all one size, the record's class no longer matters.
void UserIO_MessageData::operator delete(void* block) noexcept { g_recordPool.Give(block); }

// A block fits whichever kind is made next, so the count is a total over all kinds together.
void ReserveUserIORecords(uint32_t count) { g_recordPool.Reserve(count); }

// A new field that pushes a kind past the block size fails the build here instead of aborting at
// the first allocation. The plain record needs no line of its own, being the base part of each of
// these.
static_assert(sizeof(UserIO_IntMessageData) <= kRecordBlock);
static_assert(sizeof(UserIO_FloatMessageData) <= kRecordBlock);
static_assert(sizeof(UserIO_VoidPtrMessageData) <= kRecordBlock);
static_assert(sizeof(UserIO_StringMessageData) <= kRecordBlock);
static_assert(sizeof(UserIO_FractionMessageData) <= kRecordBlock);

// ---- plain record

float UserIO_MessageData::GetFloat() const { return 0.0f; }
bool UserIO_MessageData::GetBool() const { return false; }
int UserIO_MessageData::GetInt() const { return 0; }
const char16_t* UserIO_MessageData::GetString() const { return nullptr; }
const UserIO_Fraction* UserIO_MessageData::GetFraction() const { return nullptr; }
void* UserIO_MessageData::GetPointer() const { return nullptr; }
// A plain record has no value to compare, so it equals nothing, not even itself.
bool UserIO_MessageData::Equals(const UserIO_MessageData*) const { return false; }
// Only the integer kind overrides this, so -1 tells a caller that the record has no divisor.
int UserIO_MessageData::GetDivisor() const { return -1; }

// Leaves out the kind, which the copy's constructor has set, and the dispatcher's bookkeeping: a
// copy of a queued or stored record starts unlinked, with no deliveries counted. A header field
// added to the class must be added here too, or Copy and Clone lose it.
void UserIO_MessageData::CopyHeaderTo(UserIO_MessageData* copy) const
{
    copy->event = event;
    copy->ctrlEvent = ctrlEvent;
    copy->ctrlShiftEvent = ctrlShiftEvent;
    copy->ctrlAltEvent = ctrlAltEvent;
    copy->deck = deck;
    copy->deckSet = deckSet;
    copy->property = property;
    copy->changed = changed;
    copy->absolute = absolute;
}

UserIO_MessageData* UserIO_MessageData::Copy() const
{
    auto* copy = new UserIO_MessageData;
    CopyHeaderTo(copy);
    return copy;
}

UserIO_MessageData* UserIO_MessageData::Clone() const { return Copy(); }

// ---- int

float UserIO_IntMessageData::GetFloat() const
{
    // Both sides become floats before the division, so the fraction survives: value 64 with
    // divisor 128 reads as 0.5, where integer division would give 0.
    return divisor != 0 ? static_cast<float>(value) / static_cast<float>(divisor) : 0.0f;
}
bool UserIO_IntMessageData::GetBool() const { return value != 0; }
int UserIO_IntMessageData::GetInt() const { return value; }
// Compares the undivided value with the other record's integer form, so the result can depend on
// which side is asked: integer 3 equals float 3.4, which rounds to 3, but float 3.4 does not equal
// integer 3.
bool UserIO_IntMessageData::Equals(const UserIO_MessageData* other) const { return other && value == other->GetInt(); }
int UserIO_IntMessageData::GetDivisor() const { return divisor; }

UserIO_MessageData* UserIO_IntMessageData::Copy() const
{
    auto* copy = new UserIO_IntMessageData;
    CopyHeaderTo(copy);
    return copy;
}

UserIO_MessageData* UserIO_IntMessageData::Clone() const
{
    auto* copy = new UserIO_IntMessageData;
    CopyHeaderTo(copy);
    copy->divisor = divisor;
    copy->value = value;
    return copy;
}

// ---- float

float UserIO_FloatMessageData::GetFloat() const { return value; }
// Zero, negative values and NaN all read as false, unlike the integer kind, where -1 is true.
bool UserIO_FloatMessageData::GetBool() const { return value > 0.0f; }
int UserIO_FloatMessageData::GetInt() const
{
    // The constant rounds to 2^31 as a float, so what passes fits an int. The negated test also
    // catches NaN, for which every comparison is false. Out-of-range values are clamped: 3e9 gives
    // 2147483647, -3e9 gives the smallest int, and NaN gives 0.
    if (!(std::fabs(value) < 2147483647.0f))
        return value > 0.0f ? 2147483647 : (value < 0.0f ? -2147483647 - 1 : 0);
    // Rounds to nearest with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int>(std::lround(value));
}
bool UserIO_FloatMessageData::Equals(const UserIO_MessageData* other) const
{
    // Exact comparison with no tolerance. An integer record takes part with its divisor applied,
    // so 0.5 equals value 1 with divisor 2.
    return other && value == other->GetFloat();
}

UserIO_MessageData* UserIO_FloatMessageData::Copy() const
{
    auto* copy = new UserIO_FloatMessageData;
    CopyHeaderTo(copy);
    return copy;
}

UserIO_MessageData* UserIO_FloatMessageData::Clone() const
{
    auto* copy = new UserIO_FloatMessageData;
    CopyHeaderTo(copy);
    copy->value = value;
    return copy;
}

// ---- pointer

void* UserIO_VoidPtrMessageData::GetPointer() const { return pointer; }
bool UserIO_VoidPtrMessageData::Equals(const UserIO_MessageData* other) const
{
    return other && pointer == other->GetPointer();
}

UserIO_MessageData* UserIO_VoidPtrMessageData::Copy() const
{
    auto* copy = new UserIO_VoidPtrMessageData;
    CopyHeaderTo(copy);
    return copy;
}

UserIO_MessageData* UserIO_VoidPtrMessageData::Clone() const
{
    auto* copy = new UserIO_VoidPtrMessageData;
    CopyHeaderTo(copy);
    copy->pointer = pointer;
    return copy;
}

// ---- string

UserIO_StringMessageData::~UserIO_StringMessageData() { delete[] m_text; }

const char16_t* UserIO_StringMessageData::GetString() const { return m_text; }

bool UserIO_StringMessageData::Equals(const UserIO_MessageData* other) const
{
    // The kind is checked first because other kinds return a null text, which would otherwise
    // match a string record that has none.
    if (!other || other->kind != kUserIOStringKind)
        return false;
    const char16_t* theirs = other->GetString();
    if (!m_text || !theirs)
        return !m_text && !theirs;
    return WStrCmp(m_text, theirs) == 0;
}

void UserIO_StringMessageData::AdoptText(char16_t* text)
{
    // Adopting the buffer already held must do nothing, as the delete below would free the very
    // text being kept.
    if (text == m_text)
        return;
    delete[] m_text;
    m_text = text;
    // The array's real size is unknown here, so only the text's length and terminator are counted.
    // An adopted "abc" has capacity 4 even if its array is longer.
    m_capacity = text ? WStrLen(text) + 1 : 0;
}

void UserIO_StringMessageData::CopyText(const char16_t* text)
{
    if (text == m_text)
        return;
    if (!text) {
        AdoptText(nullptr);
        return;
    }
    int needed = WStrLen(text) + 1;
    // The old text is about to be overwritten, so it is freed rather than carried over to the
    // larger buffer.
    if (needed > m_capacity) {
        delete[] m_text;
        // At least 256 units, so that later short texts reuse the buffer. "Deck" needs 5 units but
        // gets 256; after that a text of up to 255 characters fits without allocating, and one of
        // 256 needs 257 and grows it.
        m_capacity = needed > 256 ? needed : 256;
        m_text = new char16_t[m_capacity];
    }
    std::memcpy(m_text, text, sizeof(char16_t) * static_cast<size_t>(needed));
}

UserIO_MessageData* UserIO_StringMessageData::Copy() const
{
    auto* copy = new UserIO_StringMessageData;
    CopyHeaderTo(copy);
    return copy;
}

UserIO_MessageData* UserIO_StringMessageData::Clone() const
{
    auto* copy = new UserIO_StringMessageData;
    CopyHeaderTo(copy);
    // The clone owns its own array, so either record can be changed or deleted first. Its capacity
    // is just the text's length plus one, whatever the source's buffer holds.
    copy->AdoptText(WStrDup(m_text));
    return copy;
}

// ---- fraction

UserIO_FractionMessageData::~UserIO_FractionMessageData() { delete m_pair; }

// A zero denominator reads as 0 rather than dividing by it.
float UserIO_FractionMessageData::GetFloat() const
{
    if (!m_pair || m_pair->denominator == 0)
        return 0.0f;
    return static_cast<float>(m_pair->numerator) / static_cast<float>(m_pair->denominator);
}

int UserIO_FractionMessageData::GetInt() const
{
    if (!m_pair || m_pair->denominator == 0)
        return 0;
    // The smallest int divided by -1 does not fit an int and may trap the processor, so this case
    // never reaches the division: it returns the numerator unchanged, and other numerators are
    // simply negated.
    if (m_pair->denominator == -1)
        return m_pair->numerator == -2147483647 - 1 ? m_pair->numerator : -m_pair->numerator;
    // Truncates toward zero, where the float kind rounds: 7/2 gives 3 here, while a float record
    // of 3.5 gives 4.
    return m_pair->numerator / m_pair->denominator;
}

const UserIO_Fraction* UserIO_FractionMessageData::GetFraction() const { return m_pair; }

bool UserIO_FractionMessageData::Equals(const UserIO_MessageData* other) const
{
    // Compares quotients, not pairs, so 1/2 equals 2/4 and also a float record of 0.5.
    return other && GetFloat() == other->GetFloat();
}

void UserIO_FractionMessageData::SetPair(const UserIO_Fraction* pair)
{
    // The copy is made before the old pair is freed, so `pair` may be the record's own, as
    // GetFraction returns it. Each call with a pair allocates on the heap, even when the record
    // itself is reused.
    UserIO_Fraction* copy = pair ? new UserIO_Fraction(*pair) : nullptr;
    delete m_pair;
    m_pair = copy;
}

UserIO_MessageData* UserIO_FractionMessageData::Copy() const
{
    auto* copy = new UserIO_FractionMessageData;
    CopyHeaderTo(copy);
    return copy;
}

UserIO_MessageData* UserIO_FractionMessageData::Clone() const
{
    auto* copy = new UserIO_FractionMessageData;
    CopyHeaderTo(copy);
    copy->SetPair(m_pair);
    return copy;
}

// ---- factories

namespace {

// Leaves the ctrl events and the absolute flag alone, so a reused record keeps those from its
// earlier use, while a new one has the defaults.
void FillHeader(UserIO_MessageData* record, int event, int deckSet, int deck, int property)
{
    record->event = event;
    record->deckSet = deckSet;
    record->deck = deck;
    record->property = property;
    record->changed = false;
}

// A given record of another kind is neither changed nor freed. The caller still owns it and has to
// compare the returned pointer with the one it passed to notice the replacement.
template <class Record>
Record* ReuseOrNew(UserIO_MessageData* record, int wantedKind)
{
    // Only each kind's own class sets its kind (in its constructor), so the kind names the class and
    // the record converts without a run-time type search (this runs for every output every tick).
    if (record && record->kind == wantedKind)
        return static_cast<Record*>(record);
    return new Record;
}

}  // namespace

UserIO_IntMessageData* NewUserIOIntMessage(int event, int deckSet, int deck, int value, int property)
{
    auto* record = new UserIO_IntMessageData;
    FillHeader(record, event, deckSet, deck, property);
    record->value = value;
    return record;
}

UserIO_IntMessageData* SetUserIOIntMessage(UserIO_MessageData* given, int event, int deckSet, int deck, int value,
                                           int property)
{
    auto* record = ReuseOrNew<UserIO_IntMessageData>(given, kUserIOIntKind);
    FillHeader(record, event, deckSet, deck, property);
    record->value = value;
    return record;
}

UserIO_FloatMessageData* NewUserIOFloatMessage(int event, int deckSet, int deck, float value, int property)
{
    auto* record = new UserIO_FloatMessageData;
    FillHeader(record, event, deckSet, deck, property);
    record->value = value;
    return record;
}

UserIO_FloatMessageData* SetUserIOFloatMessage(UserIO_MessageData* given, int event, int deckSet, int deck, float value,
                                               int property)
{
    auto* record = ReuseOrNew<UserIO_FloatMessageData>(given, kUserIOFloatKind);
    FillHeader(record, event, deckSet, deck, property);
    record->value = value;
    return record;
}

UserIO_VoidPtrMessageData* NewUserIOVoidPtrMessage(int event, int deckSet, int deck, void* pointer, int property)
{
    auto* record = new UserIO_VoidPtrMessageData;
    FillHeader(record, event, deckSet, deck, property);
    record->pointer = pointer;
    return record;
}

UserIO_VoidPtrMessageData* SetUserIOVoidPtrMessage(UserIO_MessageData* given, int event, int deckSet, int deck,
                                                   void* pointer, int property)
{
    auto* record = ReuseOrNew<UserIO_VoidPtrMessageData>(given, kUserIOPointerKind);
    FillHeader(record, event, deckSet, deck, property);
    record->pointer = pointer;
    return record;
}

UserIO_FractionMessageData* NewUserIOFractionMessage(int event, int deckSet, int deck, const UserIO_Fraction* pair,
                                                     int property)
{
    auto* record = new UserIO_FractionMessageData;
    FillHeader(record, event, deckSet, deck, property);
    record->SetPair(pair);
    return record;
}

UserIO_FractionMessageData* SetUserIOFractionMessage(UserIO_MessageData* given, int event, int deckSet, int deck,
                                                     const UserIO_Fraction* pair, int property)
{
    auto* record = ReuseOrNew<UserIO_FractionMessageData>(given, kUserIOFractionKind);
    FillHeader(record, event, deckSet, deck, property);
    record->SetPair(pair);
    return record;
}

UserIO_StringMessageData* NewUserIOStringMessage(int event, int deckSet, int deck, char16_t* text, int property)
{
    auto* record = new UserIO_StringMessageData;
    FillHeader(record, event, deckSet, deck, property);
    record->AdoptText(text);
    return record;
}

UserIO_StringMessageData* SetUserIOStringMessage(UserIO_MessageData* given, int event, int deckSet, int deck,
                                                 char16_t* text, int property)
{
    auto* record = ReuseOrNew<UserIO_StringMessageData>(given, kUserIOStringKind);
    FillHeader(record, event, deckSet, deck, property);
    // Ownership of `text` depends on this test, so a caller has to know beforehand whether the
    // record holds a buffer. Passing null clears the text, after which the next call adopts again.
    if (!record->GetBuffer())
        record->AdoptText(text);
    else
        record->CopyText(text);
    return record;
}

int DeckSetFromName(const char16_t* name)
{
    // The index of a name is the deck set's number, so the order has to match UserIODeckSet.
    static const char16_t* const kNames[] = {u"kDefaultDecks", u"kSamplePlayerDecks", u"kAbletonDecks", u"kCPRDecks"};
    if (!name)
        return -1;
    for (int i = 0; i < 4; ++i)
        if (Equal(name, kNames[i]))
            return i;
    return -1;
}

UserIO_MessageData* ParseUserIOAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    if (count <= 0 || !names || !values)
        return nullptr;
    bool haveEvent = false;
    // Attributes that are absent give 0, not the record's own defaults: without "deck_id" the
    // result addresses deck 0, not -1.
    int event = 0, ctrl = 0, ctrlShift = 0, ctrlAlt = 0, deck = 0, deckSet = 0, property = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t* name = names[i];
        const char16_t* value = values[i];
        if (!name || !value)
            continue;
        if (Equal(name, u"deck_id")) {
            deck = ReadDecimal(value);
        } else if (Equal(name, u"userio_event")) {
            event = MessageIdFromName(value);
            // Presence is tracked apart from the id, because 0 is itself a valid event number.
            // When an attribute occurs twice, the last one wins.
            haveEvent = true;
        } else if (Equal(name, u"ctrl_userio_event")) {
            ctrl = MessageIdFromName(value);
        } else if (Equal(name, u"ctrl_shift_userio_event")) {
            ctrlShift = MessageIdFromName(value);
        } else if (Equal(name, u"ctrl_alt_userio_event")) {
            ctrlAlt = MessageIdFromName(value);
        } else if (Equal(name, u"deck_set")) {
            int named = DeckSetFromName(value);
            // Accepts a name or a number: "kAbletonDecks" gives 2 by name, and "3" matches no name
            // and is read as 3. The range is not checked here.
            deckSet = named >= 0 ? named : ReadDecimal(value);
        } else if (Equal(name, u"userio_property")) {
            property = ReadDecimal(value);
        }
    }
    if (!haveEvent)
        return nullptr;
    auto* record = new UserIO_MessageData;
    record->event = event;
    record->ctrlEvent = ctrl;
    record->ctrlShiftEvent = ctrlShift;
    record->ctrlAltEvent = ctrlAlt;
    record->deck = deck;
    record->deckSet = deckSet;
    record->property = property;
    return record;
}

UserIO_MessageData* ParseUserIOElementAttributes(int count, const char* const* names, const char* const* values)
{
    constexpr int kMaxAttributes = 15;
    if (count <= 0 || !names || !values)
        return nullptr;
    // Bounds the loops to the fixed arrays below; attributes past the limit are ignored, even if
    // "userio_event" is among them.
    if (count > kMaxAttributes)
        count = kMaxAttributes;
    char16_t* wideNames[kMaxAttributes] = {};
    char16_t* wideValues[kMaxAttributes] = {};
    for (int i = 0; i < count; ++i) {
        wideNames[i] = UTF8ToWStr(names[i]);
        wideValues[i] = UTF8ToWStr(values[i]);
    }
    UserIO_MessageData* record = ParseUserIOAttributes(count, wideNames, wideValues);
    // The parsed record holds only numbers and no pointer into these texts, so they can be freed
    // before it is returned.
    for (int i = 0; i < count; ++i) {
        delete[] wideNames[i];
        delete[] wideValues[i];
    }
    return record;
}
