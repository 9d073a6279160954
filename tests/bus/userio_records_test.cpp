// User-input message records: the typed reads, comparisons, copies, factories and the attribute parser.
#include "bus/userio_event_ids.h"
#include "bus/userio_message_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Checks how message records store, convert, compare and hand over their values, and how layout
// and mapping attributes become records. Each test builds records through the factories or
// parsers, then reads them back mostly through the base class interface, where the record's own
// type decides the conversion. Text buffers and records are plain heap objects, so the tests also
// pin down who frees what. Own wraps a new record in a base class pointer, which means the record
// is deleted through that base class.
template <class T>
std::unique_ptr<UserIO_MessageData> Own(T* record)
{
    return std::unique_ptr<UserIO_MessageData>(record);
}

// Builds a null-terminated heap copy, hence the extra element. It must come from new[], because a
// record that adopts the buffer owns it from then on and the test no longer frees it.
char16_t* NewText(const std::u16string& text)
{
    auto* copy = new char16_t[text.size() + 1];
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    return copy;
}

TEST(UserIORecords, TypedReads)
{
    // The divisor scales only the float read: 64 / 127 is 0.503937, while GetInt still returns the
    // raw 64.
    auto intRecord = Own(NewUserIOIntMessage(kPlay, 0, 0, 64, 0));
    static_cast<UserIO_IntMessageData*>(intRecord.get())->divisor = 127;
    EXPECT_NEAR(intRecord->GetFloat(), 0.503937f, 1e-6);
    EXPECT_EQ(intRecord->GetInt(), 64);
    EXPECT_TRUE(intRecord->GetBool());
    EXPECT_EQ(intRecord->GetDivisor(), 127);

    // Int reads round halves away from zero, so 2.5 gives 3 and -2.5 gives -3, and values beyond
    // the int range saturate, as 1e20 does. The bool read tests the float itself for being above
    // zero, not the rounded int: 0.49 is true although it reads as 0, and -2.5 is false.
    struct FloatCase {
        float value;
        int asInt;
        bool asBool;
    } floats[] = {{2.5f, 3, true}, {-2.5f, -3, false}, {0.0f, 0, false}, {0.49f, 0, true}, {1e20f, 2147483647, true}};
    for (const FloatCase& c : floats) {
        auto record = Own(NewUserIOFloatMessage(kPlay, 0, 0, c.value, 0));
        EXPECT_EQ(record->GetInt(), c.asInt) << c.value;
        EXPECT_EQ(record->GetBool(), c.asBool) << c.value;
        EXPECT_EQ(record->GetDivisor(), -1);
    }

    // A fraction does not follow the float record's rounding: 3/4 reads as 0.75 but gives int 0,
    // where rounding would give 1, and its bool is false as well.
    UserIO_Fraction threeQuarters{3, 4};
    auto fraction = Own(NewUserIOFractionMessage(kEffectTime, 0, 0, &threeQuarters, 0));
    EXPECT_FLOAT_EQ(fraction->GetFloat(), 0.75f);
    EXPECT_EQ(fraction->GetInt(), 0);
    EXPECT_FALSE(fraction->GetBool());
    ASSERT_NE(fraction->GetFraction(), nullptr);
    EXPECT_NE(fraction->GetFraction(), &threeQuarters);  // the record owns a copy

    // A zero denominator reads as 0 instead of dividing by zero.
    UserIO_Fraction broken{5, 0};
    auto zero = Own(NewUserIOFractionMessage(kEffectTime, 0, 0, &broken, 0));
    EXPECT_EQ(zero->GetInt(), 0);
    EXPECT_EQ(zero->GetFloat(), 0.0f);

    int target = 0;
    auto pointer = Own(NewUserIOVoidPtrMessage(kPlay, 0, 0, &target, 0));
    EXPECT_EQ(pointer->GetPointer(), &target);
    EXPECT_EQ(pointer->GetInt(), 0);

    // The base record carries no value, so it equals nothing, not even itself, and reports -1 as
    // its divisor.
    UserIO_MessageData plain;
    EXPECT_EQ(plain.GetString(), nullptr);
    EXPECT_FALSE(plain.Equals(&plain));
    EXPECT_EQ(plain.GetDivisor(), -1);
}

TEST(UserIORecords, Equality)
{
    // Equals reads the other record in the receiver's type, so it is not symmetric. The int record
    // reads 1.4 as 1 and matches, while the float record compares 1.4 with 1.0 and does not.
    auto one = Own(NewUserIOIntMessage(kPlay, 0, 0, 1, 0));
    auto onePointFour = Own(NewUserIOFloatMessage(kPlay, 0, 0, 1.4f, 0));
    EXPECT_TRUE(one->Equals(onePointFour.get()));
    EXPECT_FALSE(onePointFour->Equals(one.get()));

    // Two records without text are equal, but a missing text differs from a present one. Texts are
    // compared by content, since the two "+1.5" buffers are separate allocations.
    auto emptyA = Own(NewUserIOStringMessage(kPitchString, 0, 0, nullptr, 0));
    auto emptyB = Own(NewUserIOStringMessage(kPitchString, 0, 0, nullptr, 0));
    auto text = Own(NewUserIOStringMessage(kPitchString, 0, 0, NewText(u"+1.5"), 0));
    auto sameText = Own(NewUserIOStringMessage(kPitchString, 0, 0, NewText(u"+1.5"), 0));
    EXPECT_TRUE(emptyA->Equals(emptyB.get()));
    EXPECT_FALSE(emptyA->Equals(text.get()));
    EXPECT_TRUE(text->Equals(sameText.get()));
    EXPECT_FALSE(emptyA->Equals(one.get()));
    EXPECT_FALSE(one->Equals(nullptr));

    // Fractions compare by value, not by their parts, so 1/2 equals 2/4.
    UserIO_Fraction half{1, 2}, twoQuarters{2, 4};
    auto a = Own(NewUserIOFractionMessage(kEffectTime, 0, 0, &half, 0));
    auto b = Own(NewUserIOFractionMessage(kEffectTime, 0, 0, &twoQuarters, 0));
    EXPECT_TRUE(a->Equals(b.get()));
}

TEST(UserIORecords, CopyKeepsTheHeaderAndResetsTheValueWhileCloneKeepsBoth)
{
    // The flags and the control event are set afterwards because the factory takes only event,
    // deck set, deck, text and property. Copy must carry all of these over and drop the text.
    auto text = Own(NewUserIOStringMessage(kPitchString, 2, 1, NewText(u"abc"), 3));
    text->absolute = true;
    text->changed = true;
    text->ctrlEvent = kPause;
    auto copy = Own(text->Copy());
    EXPECT_EQ(copy->kind, kUserIOStringKind);
    EXPECT_EQ(copy->GetString(), nullptr);
    EXPECT_EQ(copy->event, kPitchString);
    EXPECT_EQ(copy->deckSet, 2);
    EXPECT_EQ(copy->deck, 1);
    EXPECT_EQ(copy->property, 3);
    EXPECT_EQ(copy->ctrlEvent, kPause);
    EXPECT_TRUE(copy->absolute);
    EXPECT_TRUE(copy->changed);
    auto clone = Own(text->Clone());
    EXPECT_EQ(std::u16string(clone->GetString()), u"abc");
    // The clone needs a buffer of its own, since both records free their text when they are
    // destroyed.
    EXPECT_NE(clone->GetString(), text->GetString());

    auto number = Own(NewUserIOIntMessage(kPlay, 0, 0, 9, 0));
    // The divisor counts as part of the value: Copy puts it back to 1, the default of a fresh int
    // record, while Clone keeps 3.
    static_cast<UserIO_IntMessageData*>(number.get())->divisor = 3;
    auto numberCopy = Own(number->Copy());
    EXPECT_EQ(numberCopy->GetDivisor(), 1);
    auto numberClone = Own(number->Clone());
    EXPECT_EQ(numberClone->GetInt(), 9);
    EXPECT_EQ(numberClone->GetDivisor(), 3);
}

TEST(UserIORecords, SetFormsFillTheirRecordAndKeepAbsoluteAndDivisor)
{
    // Held as a raw pointer because the set form may return this same record, and a second owner
    // would delete it twice. The set form overwrites event, decks, value and property and clears
    // the changed flag, but leaves absolute and divisor as the caller set them.
    UserIO_IntMessageData* record = NewUserIOIntMessage(kPlay, 0, 0, 1, 0);
    record->absolute = true;
    record->divisor = 127;
    record->changed = true;
    UserIO_IntMessageData* same = SetUserIOIntMessage(record, kPause, 1, 2, 5, 4);
    EXPECT_EQ(same, record);
    EXPECT_EQ(same->event, kPause);
    EXPECT_EQ(same->deckSet, 1);
    EXPECT_EQ(same->deck, 2);
    EXPECT_EQ(same->value, 5);
    EXPECT_EQ(same->property, 4);
    EXPECT_TRUE(same->absolute);
    EXPECT_EQ(same->divisor, 127);
    EXPECT_FALSE(same->changed);
    // A record of another kind is not reused.
    UserIO_FloatMessageData* other = SetUserIOFloatMessage(record, kPause, 0, 0, 0.5f, 0);
    // Given an int record, the float form returns a new record and leaves the old one with the
    // caller, which is why both are deleted at the end.
    EXPECT_NE(static_cast<UserIO_MessageData*>(other), static_cast<UserIO_MessageData*>(record));
    auto fresh = Own(SetUserIOIntMessage(nullptr, kPlay, 0, 1, 7, 0));
    EXPECT_FALSE(fresh->absolute);
    EXPECT_EQ(fresh->GetDivisor(), 1);
    delete record;
    delete other;
}

TEST(UserIORecords, StringRecordsNeverOverflowTheirBuffer)
{
    // The record starts with room for two characters and is then given 300. It must come back as
    // the same record with the whole text, so its buffer has to grow.
    UserIO_StringMessageData* record = NewUserIOStringMessage(kPitchString, 0, 0, NewText(u"ab"), 0);
    std::u16string longText(300, u'x');
    char16_t* given = NewText(longText);
    EXPECT_EQ(SetUserIOStringMessage(record, kPitchString, 0, 0, given, 0), record);
    EXPECT_EQ(std::u16string(record->GetString()), longText);
    delete[] given;  // copied, so still the caller's
    // Passing the record's own buffer back keeps it.
    char16_t* own = record->GetBuffer();
    // Here source and destination are the same memory, so freeing the old buffer before copying
    // would read freed text.
    own[0] = u'y';
    SetUserIOStringMessage(record, kPitchString, 0, 0, own, 0);
    EXPECT_EQ(record->GetString()[0], u'y');
    // A record without text adopts the one given.
    UserIO_StringMessageData* empty = NewUserIOStringMessage(kPitchString, 0, 0, nullptr, 0);
    // Ownership depends on the record's state: with text already present the given buffer is
    // copied and stays the caller's, without text it is taken over. So this buffer is not freed
    // here but goes with the record.
    char16_t* adopted = NewText(u"new");
    SetUserIOStringMessage(empty, kPitchString, 0, 0, adopted, 0);
    EXPECT_EQ(empty->GetString(), adopted);
    delete record;
    delete empty;
}

TEST(UserIOAttributes, ParsesLayoutAttributes)
{
    // Names and values are parallel arrays. The unknown name "other" is ignored, the deck set's
    // name becomes 1, and attributes that are absent leave their fields at 0.
    const char16_t* names[] = {u"userio_event", u"deck_set", u"deck_id", u"other"};
    const char16_t* values[] = {u"kPlay", u"kSamplePlayerDecks", u"2", u"x"};
    auto record = Own(ParseUserIOAttributes(4, names, values));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->event, kPlay);
    EXPECT_EQ(record->deckSet, 1);
    EXPECT_EQ(record->deck, 2);
    EXPECT_EQ(record->property, 0);
    EXPECT_EQ(record->ctrlEvent, 0);
    EXPECT_FALSE(record->changed);
    EXPECT_FALSE(record->absolute);

    // Attributes are applied in order, so the second userio_event replaces kPlay. The deck set is
    // also accepted as a plain number here.
    const char16_t* more[] = {u"userio_event",          u"ctrl_userio_event", u"ctrl_shift_userio_event",
                              u"ctrl_alt_userio_event", u"userio_property",   u"deck_set",
                              u"userio_event"};
    const char16_t* moreValues[] = {u"kPlay", u"kPause", u"kCue", u"kCensor", u"3", u"2", u"kNoSuchEvent"};
    auto second = Own(ParseUserIOAttributes(7, more, moreValues));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->event, 1309);  // the later duplicate wins; unknown names give kUnknown
    EXPECT_EQ(second->ctrlEvent, kPause);
    EXPECT_EQ(second->ctrlShiftEvent, kCue);
    EXPECT_EQ(second->ctrlAltEvent, kCensor);
    EXPECT_EQ(second->property, 3);
    EXPECT_EQ(second->deckSet, 2);
}

TEST(UserIOAttributes, WithoutAnEventThereIsNoRecord)
{
    // A deck alone does not make a record, and a zero or negative count gives null in the same
    // way.
    const char16_t* names[] = {u"deck_id"};
    const char16_t* values[] = {u"1"};
    EXPECT_EQ(ParseUserIOAttributes(1, names, values), nullptr);
    EXPECT_EQ(ParseUserIOAttributes(0, names, values), nullptr);
    EXPECT_EQ(ParseUserIOAttributes(-1, names, values), nullptr);
}

TEST(UserIOAttributes, MappingElementsAreReadFromUTF8)
{
    // The order of the attributes does not matter: the deck comes before its deck set here, and
    // kCPRDecks resolves to 3.
    const char* names[] = {"userio_event", "deck_id", "deck_set"};
    const char* values[] = {"kCue", "1", "kCPRDecks"};
    auto record = Own(ParseUserIOElementAttributes(3, names, values));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->event, kCue);
    EXPECT_EQ(record->deck, 1);
    EXPECT_EQ(record->deckSet, 3);
}

}  // namespace
