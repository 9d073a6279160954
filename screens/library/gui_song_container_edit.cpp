// Track list tag editing: which songs receive a committed edit, the BPM rule with the edit box's
// multiplier, the confirmation before several tracks (or any BPM) change, locked beat grids, label
// colours, and the tag-writing queue that carries every change to the files.

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "deck/deck_manager.h"
#include "foundation/wstr.h"
#include "gui/gui_confirmation_popups.h"
#include "gui/gui_edit_box.h"
#include "library/song_entry.h"
#include "metadata/entry_fields.h"
#include "metadata/songs_in_use.h"
#include "metadata/song_info.h"
#include "metadata/metadata_hooks.h"
#include "metadata/song_services.h"
#include "screens/library/gui_song_container.h"
#include "screens/library/gui_song_entry_data.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The write kind queued after a BPM edit; edits of other fields queue 0.
constexpr int kTagWriteAfterBPM = 5;

// The result is a new[] array that includes the terminator, hence size() + 1. StoreEdit hands it
// to the song's setter and does not delete it.
char16_t* Copy(const std::u16string& text)
{
    auto* out = new char16_t[text.size() + 1];
    std::char_traits<char16_t>::copy(out, text.c_str(), text.size() + 1);
    return out;
}

CSongInfo* SongOfRow(CGUIEntryData* row) { return row ? row->GetRowSong() : nullptr; }

void QueueWrite(CSongInfo* song, int kind) { GetMetadataHooks().QueueTagWrite(song, kind); }

bool IsFree(CSongInfo* song) { return IsSongFree(song, -1); }

// A null stored value matches nothing, not even an empty text, so storing an empty text there
// counts as a change.
bool Same(const char16_t* a, const std::u16string& b) { return a && b == a; }

}  // namespace

// The leading number of a text with at most `decimals` decimals ("128.456x" -> "128.45").
std::u16string TrimDecimalText(const std::u16string& text, int decimals)
{
    // Digits are cut, not rounded, and reading stops at the first character that does not fit:
    // "120.999" with two decimals gives "120.99", "120." gives "120", and "abc" or "-3" gives an
    // empty text.
    std::u16string out;
    size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9')
        out += text[i++];
    if (i < text.size() && text[i] == u'.' && decimals > 0) {
        std::u16string fraction;
        ++i;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && int(fraction.size()) < decimals)
            fraction += text[i++];
        if (!fraction.empty())
            out += u"." + fraction;
    }
    return out;
}

// When a question is needed, this returns with the box still open, because StoreEdit reads the
// text and the multiplier from it later. A call with confirm false skips the question, stores and
// closes the box; accept false closes it without storing.
void CGUISongContainer::EndEdit(bool accept, bool confirm)
{
    if (!m_editBox) {
        m_editEntry = nullptr;
        return;
    }
    if (accept && m_editEntry && m_editFieldId) {
        if (confirm && (m_selection.size() > 1 || m_editFieldId == kFieldBPM)) {
            ConfirmMultiEdit(1);
            return;
        }
        const std::u16string text = m_editBox->Text();
        StoreEdit(text.c_str());
    }
    FinishEditBox();
}

void CGUISongContainer::StoreEdit(const char16_t* textIn)
{
    const std::u16string text = textIn ? textIn : u"";
    // With a multiplier other than 1 the typed text is ignored and each song's own BPM is scaled,
    // so one edit can give every song a different value.
    const float multiplier = m_editBox ? m_editBox->GetMultiplier() : 1.0f;
    const int field = m_editFieldId;
    // The loop runs over a copy, so a change to m_selection caused by the messages sent below
    // cannot disturb it.
    const std::vector<CGUIEntryData*> selection = m_selection;
    for (CGUIEntryData* row : selection) {
        CSongInfo* song = SongOfRow(row);
        if (!song)
            continue;
        if (IsFree(song))
            song->ReadInfo();
        if (field == kFieldBPM) {
            if (song->IsBeatGridLocked()) {
                SetStatusBarText(u"Error: Unable to edit track, selected track is locked.", true, 3000, 3000);
                continue;
            }
            std::u16string value;
            if (multiplier == 1.0f) {
                value = text;
            } else {
                const float b = float(song->GetBPM());
                // A song without a BPM has nothing to multiply (the doubling would never end).
                if (!(b > 0.0f))
                    continue;
                double m = multiplier;
                // Doubling or halving brings the result above 15 and below 600: 20 BPM times 0.5
                // is 10, doubled to 20.00; 400 times 2 is 800, halved to 400.00. Doubling stops at
                // 30 or less and halving at 300 or more, so neither loop undoes the other.
                while (m * b <= 15.0)
                    m *= 2.0;
                while (m * b >= 600.0)
                    m /= 2.0;
                char16_t buffer[32];
                WStrPrintf(buffer, 32, u"%.2f", m * double(b));
                value = buffer;
            }
            value = TrimDecimalText(value, 2);
            std::u16string current;
            if (!song->CopyText(kFieldBPM, &current) || value != current) {
                song->SetBPMText(Copy(value));
                // The library file takes the change at once (a crash before the tag is written keeps it).
                GetMetadataHooks().UpdateSongRecord(song);
                QueueWrite(song, kTagWriteAfterBPM);
                SendAppMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(song), this);
            }
            continue;
        }
        // A reader thread may set the song's fields meanwhile: the edit compares and stores under
        // the lock every field setter holds.
        SongInfoLock().Lock();
        // Only fields of text type can be found unchanged; other types are stored on every edit.
        // The pointer from GetFieldValue is used only while the lock is held.
        const bool same = GetEntryFieldType(field) == kFieldText && Same(song->GetFieldValue(field), text);
        if (!same)
            song->SetTextField(Copy(text), field);
        SongInfoLock().Unlock();
        if (same)
            continue;
        SendAppMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(song), this);
        GetMetadataHooks().UpdateSongRecord(song);
        QueueWrite(song, 0);
        if (IsSongLoaded(song))
            SendAppMessage(kChangedSongInfo, reinterpret_cast<intptr_t>(song), this);
    }
}

// The kind decides what a yes applies: 1 the open field edit, 2 the label colour, 3 the beat grid
// lock. It is stored before the popup message goes out, so an answer arriving during the send
// already finds it.
void CGUISongContainer::ConfirmMultiEdit(int kind)
{
    CGUIConfirmationText record{};
    if (kind == 1 && m_editFieldId == kFieldBPM) {
        std::vector<CGUIEntryData*> locked;
        // Locked rows are collected first and deselected afterwards, so m_selection does not
        // change while it is being walked. With five rows selected and two locked, the question is
        // about three tags.
        for (CGUIEntryData* row : m_selection)
            if (CSongInfo* song = SongOfRow(row); song && song->IsBeatGridLocked())
                locked.push_back(row);
        for (CGUIEntryData* row : locked)
            DeselectRow(row);
        const int n = int(m_selection.size());
        if (n == 0) {
            EndEdit(false, false);
            SetStatusBarText(u"Error: Unable to edit tracks, all selected tracks are locked.", true, 3000, 3000);
            return;
        }
        if (n >= 2)
            WStrPrintf(record.lines[0], 255, u"Are you sure you want to edit %d tags?", n);
        else
            WStrPrintf(record.lines[0], 255, u"Are you sure you want to edit this tag?");
        WStrPrintf(record.lines[1], 255, u"Warning: Beat Grids may be edited!");
    } else {
        WStrPrintf(record.lines[0], 255, u"Are you sure you want to edit %d tags?", int(m_selection.size()));
    }
    m_confirmKind = kind;
    SendAppMessage(kPopupLibraryEditConfirmation, reinterpret_cast<intptr_t>(&record), this);
}

void CGUISongContainer::AnswerConfirmation(bool yes)
{
    const int kind = m_confirmKind;
    if (kind == 1) {
        CGUIEntryDataTable::AnswerConfirmation(yes);
    } else if (kind == 2) {
        m_confirmKind = 0;
        // confirm is false here, or a selection of several rows would raise the same question
        // again.
        ApplyLabelColour(yes, false);
    } else if (kind == 3) {
        m_confirmKind = 0;
        ApplyBeatGridLock(yes);
    }
    m_confirmKind = 0;
}

// For several rows this runs twice: first to ask, then from AnswerConfirmation to apply. The
// colour is read from the picker only on the second run, so the picker has to outlive the
// question.
void CGUISongContainer::ApplyLabelColour(bool accept, bool confirm)
{
    m_mouseCaptured = false;
    if (!m_colourPicker || !accept)
        return;
    if (confirm && m_selection.size() > 1) {
        ConfirmMultiEdit(2);
        return;
    }
    if (IsVisible()) {
        const uint32_t colour = m_colourPicker->GetSelectedColor();
        for (CGUIEntryData* row : m_selection)
            if (CSongInfo* song = SongOfRow(row)) {
                if (IsFree(song))
                    song->ReadInfo();
                song->SetLabelColor(colour, true);  // persisting queues the tag write
            }
    }
    SetDirty(true);
}

void CGUISongContainer::ApplyBeatGridLock(bool accept)
{
    m_mouseCaptured = false;
    // Every selected song is set to the same target instead of being toggled, so a mixed selection
    // ends up uniform.
    if (accept && IsVisible())
        for (CGUIEntryData* row : m_selection)
            if (CSongInfo* song = SongOfRow(row))
                song->SetBeatGridLocked(m_gridLockTarget, true);
    SetDirty(true);
}

bool CGUISongContainer::CanEditField(int field)
{
    uint8_t answer = 0;  // cleared first: an unanswered question reads as a protected library
    SendAppMessage(kQueryDeleteMode, reinterpret_cast<intptr_t>(&answer), nullptr);
    // A nonzero answer or a track stack leaves the decision to the base class.
    if (answer || IsTrackStack())
        return CGUIEntryDataTable::CanEditField(field);
    SendAppMessage(kShowProtectLibraryMessage, 0, this);
    return false;
}
