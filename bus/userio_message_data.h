#pragma once
// The message records of user-input events and output properties: which event, deck set, deck and
// property a record concerns, and one typed value (an integer with a divisor, a float, a pointer, a
// UTF-16 text or a fraction) that a receiver may read in the form it prefers.
//
// Records come from a lock-free pool (class operator new/delete), so making and freeing one on the
// MIDI or audio thread takes no lock and, once the pool is warm, no system allocation. String texts
// are ordinary heap arrays.

#include "bus/send_gate.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class CUserIOManager;

// Kinds of value.
enum : int {
    kUserIOPlainKind = -1,
    kUserIOIntKind = 0,
    kUserIOFloatKind = 1,
    kUserIOPointerKind = 2,
    kUserIOStringKind = 3,
    kUserIOFractionKind = 4,
};

struct UserIO_Fraction {
    int numerator;
    int denominator;
};

// The plain record: a header without a value (used as a template parsed from attributes).
class UserIO_MessageData {
public:
    UserIO_MessageData() = default;
    virtual ~UserIO_MessageData() = default;

    virtual float GetFloat() const;
    virtual bool GetBool() const;
    virtual int GetInt() const;
    virtual const char16_t* GetString() const;
    virtual const UserIO_Fraction* GetFraction() const;
    virtual void* GetPointer() const;
    virtual bool Equals(const UserIO_MessageData* other) const;
    virtual int GetDivisor() const;
    // A record of the same kind with this header; the value starts in its initial state.
    virtual UserIO_MessageData* Copy() const;
    // A record of the same kind with this header and this value (texts and pairs copied).
    virtual UserIO_MessageData* Clone() const;

    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept;

    int event = 0;
    int ctrlEvent = 0;
    int ctrlShiftEvent = 0;
    int ctrlAltEvent = 0;
    int deck = -1;
    int deckSet = 0;
    int kind = kUserIOPlainKind;
    int property = -1;
    bool changed = false;
    bool absolute = false;

protected:
    void CopyHeaderTo(UserIO_MessageData* copy) const;

private:
    friend class CUserIOManager;
    // Dispatcher bookkeeping: the queue link, the event it was queued under, its retirement from the
    // value store and the deliveries still reading it.
    UserIO_MessageData* m_queueNext = nullptr;
    int m_queuedEvent = 0;
    std::atomic<int> m_deliveries{0};
    CRetired m_retired;
};

class UserIO_IntMessageData : public UserIO_MessageData {
public:
    UserIO_IntMessageData() { kind = kUserIOIntKind; }
    float GetFloat() const override;
    bool GetBool() const override;
    int GetInt() const override;
    bool Equals(const UserIO_MessageData* other) const override;
    int GetDivisor() const override;
    UserIO_MessageData* Copy() const override;
    UserIO_MessageData* Clone() const override;

    int divisor = 1;
    int value = 0;
};

class UserIO_FloatMessageData : public UserIO_MessageData {
public:
    UserIO_FloatMessageData() { kind = kUserIOFloatKind; }
    float GetFloat() const override;
    bool GetBool() const override;
    int GetInt() const override;
    bool Equals(const UserIO_MessageData* other) const override;
    UserIO_MessageData* Copy() const override;
    UserIO_MessageData* Clone() const override;

    float value = 0.0f;
};

class UserIO_VoidPtrMessageData : public UserIO_MessageData {
public:
    UserIO_VoidPtrMessageData() { kind = kUserIOPointerKind; }
    void* GetPointer() const override;
    bool Equals(const UserIO_MessageData* other) const override;
    UserIO_MessageData* Copy() const override;
    UserIO_MessageData* Clone() const override;

    void* pointer = nullptr;
};

class UserIO_StringMessageData : public UserIO_MessageData {
public:
    UserIO_StringMessageData() { kind = kUserIOStringKind; }
    ~UserIO_StringMessageData() override;
    const char16_t* GetString() const override;
    bool Equals(const UserIO_MessageData* other) const override;
    UserIO_MessageData* Copy() const override;
    UserIO_MessageData* Clone() const override;

    // Takes `text` (a new[] array, may be null), freeing the previous one.
    void AdoptText(char16_t* text);
    // Copies `text` into the record's own buffer, growing it when it is too small; `text` stays the
    // caller's. A null text clears the record's text.
    void CopyText(const char16_t* text);
    char16_t* GetBuffer() { return m_text; }
    int GetCapacity() const { return m_capacity; }

private:
    char16_t* m_text = nullptr;
    int m_capacity = 0;  // units the buffer is known to hold, the terminator included
};

class UserIO_FractionMessageData : public UserIO_MessageData {
public:
    UserIO_FractionMessageData() { kind = kUserIOFractionKind; }
    ~UserIO_FractionMessageData() override;
    float GetFloat() const override;
    int GetInt() const override;
    const UserIO_Fraction* GetFraction() const override;
    bool Equals(const UserIO_MessageData* other) const override;
    UserIO_MessageData* Copy() const override;
    UserIO_MessageData* Clone() const override;

    // Stores a copy of `pair` (null: none), freeing the previous one.
    void SetPair(const UserIO_Fraction* pair);

private:
    UserIO_Fraction* m_pair = nullptr;
};

// Factories. The New forms allocate a record (absolute clear); the Set forms fill the record given
// when it is of the right kind (keeping its absolute flag and divisor) and otherwise allocate one,
// and return it. All clear the changed flag.
UserIO_IntMessageData* NewUserIOIntMessage(int event, int deckSet, int deck, int value, int property);
UserIO_IntMessageData* SetUserIOIntMessage(UserIO_MessageData* record, int event, int deckSet, int deck, int value,
                                           int property);
UserIO_FloatMessageData* NewUserIOFloatMessage(int event, int deckSet, int deck, float value, int property);
UserIO_FloatMessageData* SetUserIOFloatMessage(UserIO_MessageData* record, int event, int deckSet, int deck,
                                               float value, int property);
UserIO_VoidPtrMessageData* NewUserIOVoidPtrMessage(int event, int deckSet, int deck, void* pointer, int property);
UserIO_VoidPtrMessageData* SetUserIOVoidPtrMessage(UserIO_MessageData* record, int event, int deckSet, int deck,
                                                   void* pointer, int property);
UserIO_FractionMessageData* NewUserIOFractionMessage(int event, int deckSet, int deck, const UserIO_Fraction* pair,
                                                     int property);
UserIO_FractionMessageData* SetUserIOFractionMessage(UserIO_MessageData* record, int event, int deckSet, int deck,
                                                     const UserIO_Fraction* pair, int property);
// Adopts `text` (a new[] array).
UserIO_StringMessageData* NewUserIOStringMessage(int event, int deckSet, int deck, char16_t* text, int property);
// A record without text adopts `text`; a record with a text copies `text` into its own buffer (which
// grows when needed) and leaves `text` to the caller unless it is the record's own buffer.
UserIO_StringMessageData* SetUserIOStringMessage(UserIO_MessageData* record, int event, int deckSet, int deck,
                                                 char16_t* text, int property);

// Reads a layout or mapping element's attributes ("userio_event" required; "deck_id", "deck_set",
// "userio_property", "ctrl_userio_event", "ctrl_shift_userio_event", "ctrl_alt_userio_event").
// Returns: a new plain record the caller owns, or null without "userio_event" or attributes.
UserIO_MessageData* ParseUserIOAttributes(int count, const char16_t* const* names, const char16_t* const* values);
// The same for a mapping element's UTF-8 attributes (at most the first 15 are read).
UserIO_MessageData* ParseUserIOElementAttributes(int count, const char* const* names, const char* const* values);

// The deck set named by a layout word ("kDefaultDecks" 0, "kSamplePlayerDecks" 1, "kAbletonDecks"
// 2, "kCPRDecks" 3). Returns: -1 for any other word.
int DeckSetFromName(const char16_t* name);

// Readies `count` records in the pool, so that the first sends on a real-time thread allocate nothing.
void ReserveUserIORecords(uint32_t count);
