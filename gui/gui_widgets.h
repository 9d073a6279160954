#pragma once
// The basic skinned widgets the layout document builds: CGUIImage (a skin image or one frame of a
// strip), CGUILink (an image that opens a web address), CGUIIndicator (one image per state),
// CGUIButton (five bitmaps or a text label, toggle / momentary / down-only, flashing and blinking on
// the GUI clock, drops, profile reload) and CGUIMessageBox (a text label that any thread may change).
// Thread: main thread, except CGUIMessageBox::SetMessage (any thread).

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "bus/userio_message_data.h"
#include "bus/userio_message_receiver.h"
#include "foundation/drawing.h"
#include "foundation/lock.h"
#include "gui/gui_midi_assignable_control.h"
#include "gui/offscreen_bitmap.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Attribute lookup shared by the widgets: the value of `name`, or null.
const char16_t* FindAttribute(int count, const char16_t* const* names, const char16_t* const* values,
                              const char16_t* name);

class CGUIImage : public CGUIElement, public CReferenceCounter, public CMessageReceiver {
public:
    CGUIImage(int count, const char16_t* const* names, const char16_t* const* values);
    // One skin image (a strip of `frames` frames) pre-blended on `background`; 1 x 1 without an image.
    CGUIImage(const SkinImageData* image, int frames, uint32_t background);
    ~CGUIImage() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    void Update() override;
    void SetFrame(int frame);
    int GetFrame() const { return m_frame; }
    bool HasImage() const { return m_bitmap != nullptr; }
    void DrawAt(int x, int y);
    // As DrawAt, but an image that kept its transparency is composited over what the window shows.
    void DrawBlendedAt(int x, int y);
    // Fits the image into `rect` keeping its aspect, centred on black.
    void DrawFitted(const CBigRect& rect);
    void SetBackgroundColor(uint32_t colour);
    // A colour-table entry; the image is re-rendered on it now and after every profile change.
    void SetBackgroundColorIndex(int index);
    void SetImageName(const char16_t* name) { m_imageName = name ? name : u""; }
    void SetStamp(int stamp) { m_stamp = stamp; }
    bool Receive(int message, intptr_t value, void* sender) override;

    // Owners that show the same picture share one image in a slot: the first acquire makes it, each
    // acquire adds a reference, and the last release deletes it and empties the slot. With a lock the
    // slot is changed only while it can be taken.
    static void AcquireShared(CGUIImage** slot, const SkinImageData* image, uint32_t background, CLock* lock);
    static void AcquireSharedByName(CGUIImage** slot, const char16_t* name, uint32_t background, CLock* lock);
    static void ReleaseShared(CGUIImage** slot, CLock* lock);

protected:
    void Rebuild();
    void RegisterForColours();
    std::u16string m_imageName;
    uint32_t m_background = kTransparentBackground;
    int m_backgroundIndex = -1;
    int m_frames = 1;
    int m_frame = 0;
    float m_opacity = 1.0f;
    int m_stamp = 0;
    int m_drawnStamp = 0;
    bool m_drawn = false;
    bool m_colourRegistered = false;
    std::unique_ptr<COffscreenBitmap> m_bitmap;
};

// Opens its "url" on a click, only when it is an http or https address, through the GUI hooks'
// OpenWebAddress (the launcher, no shell).
class CGUILink : public CGUIImage {
public:
    CGUILink(int count, const char16_t* const* names, const char16_t* const* values);
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
    const std::string& GetURL() const { return m_url; }

private:
    std::string m_url;
};

class CGUIIndicator : public CGUIElement {
public:
    CGUIIndicator(int count, const char16_t* const* names, const char16_t* const* values);
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    // States outside the image list are ignored.
    void SetState(int state);
    int GetState() const { return m_state; }
    int GetStateCount() const { return static_cast<int>(m_bitmaps.size()); }

private:
    uint32_t m_background = kTransparentBackground;
    std::vector<std::unique_ptr<COffscreenBitmap>> m_bitmaps;
    int m_state = 0;
};

class CGUIButton : public CGUIMIDIAssignableControl, public CMessageReceiver {
public:
    enum Image { kOff = 0, kOn, kActiveOff, kActiveOn, kDisabled, kImageCount };

    CGUIButton();
    CGUIButton(const char16_t* off, const char16_t* on, const char16_t* disabled, const char16_t* colourName);
    CGUIButton(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIButton() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override;
    void Update() override;
    void SetFocus(bool focus) override;
    bool HasFocus() override { return m_active; }
    bool WantsFocus() override { return true; }
    bool CanAcceptDrop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    bool Drop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragEnter(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message) override;
    void MIDIStep(int32_t direction, uint32_t steps) override;
    bool AcceptsMIDITypeWithModifiers(uint32_t kind, uint32_t) override
    {
        return kind == 9 || kind == 11 || kind == 14;
    }
    bool AcceptsModifiers(uint32_t) override { return true; }
    bool Receive(int message, intptr_t value, void* sender) override;
    void SetEvent(int32_t id) override;
    void Attach(CGUILayoutContainer* container) override;
    void Detach(CGUILayoutContainer* container) override;
    // The MIDI hold repeat: after 250 ms held, one message (value 1) every 25 ms until released.
    void Run() override;
    float GetUrgency(uint32_t now) override;

    virtual void SaveDrawnState() { m_drawnState = ShownState(); }
    virtual bool GetState() { return m_state; }
    virtual void SetState(bool on);
    virtual UserIO_MessageData* GetUserIOMessage() { return m_userIO.get(); }
    // The controller LED: dim when disabled, on when lit, else off (only while output-mapped).
    virtual void UpdateOutputState();
    // A value of the output property the button follows: 2 flashes, 3 disables, 1 on, else off (with
    // a "userio_value", on exactly when the value equals it).
    virtual void OnOutput(UserIO_MessageData* record);
    // The user-input message of the layout, sent instead of the event. Returns: whether it was
    // handled (then the click or MIDI value does nothing else).
    bool SendUserIOValue(bool fromMIDI, bool pressed, uint32_t modifiers);
    void SetBroadcastMouseDown(bool on) { m_broadcastDown = on; }
    virtual void SetStateAndNotify(bool on);
    virtual void SetMomentary(bool on) { m_momentary = on; }
    virtual void SetDownOnly(bool on) { m_downOnly = on; }
    virtual void SetBroadcastMouseUp(bool on) { m_broadcastUp = on; }
    virtual void SetMouseDownOnly(bool on) { m_mouseDownOnly = on; }

    void SetFlashing(bool on);
    void SetFlashPhase(bool lit);
    bool IsFlashing() const { return m_flashing; }
    void Blink(int count) { m_blinkCount = 2 * count; }
    // The blinks still to come.
    int GetBlinkCount() const { return (m_blinkCount + 1) / 2; }
    void SetDisabled(bool disabled);
    void SetDisabled(bool disabled, const char16_t* message);
    // The text a click on the disabled button shows (null: none).
    void SetDisabledMessage(const char16_t* message) { m_disabledMessage = message ? message : u""; }
    bool IsDisabled() const { return m_disabled; }
    // The skin images (names; null: none) of the five looks: the bitmaps are made anew on the
    // background colour and the button takes the off image's size (0 x 0 without one).
    void SetImages(const char16_t* off, const char16_t* on, const char16_t* activeOff, const char16_t* activeOn,
                   const char16_t* disabled);
    // The mouse or a MIDI control holds the button down.
    bool IsHeld() const { return m_pressed; }
    void SetText(const char16_t* text);
    std::u16string GetText();
    void SetTextColor(uint32_t rgb);
    void SetTextOnColor(uint32_t rgb);
    // The text's background (0xTTRRGGBB; 0xFF in the top byte: transparent), a literal colour that a
    // profile change leaves alone.
    void SetTextBackgroundColor(uint32_t colour);
    void SetBackgroundColor(uint32_t colour);
    void SetRound(bool round) { m_round = round; }
    void SetCanDrop(bool canDrop) { m_canDrop = canDrop; }
    void SetPadding(int padding) { m_padding = padding; }
    void HideAndErase();
    void DrawImage(int x, int y);
    // The state from a setting. Returns: whether the key was there (the state changes only then).
    bool ReadPreference(const char16_t* key, int persist) override;
    // The state (0 or 1) into a setting, written out at once.
    bool WritePreference(const char16_t* key, int persist) override;
    bool SetShownText(const char16_t* text) override
    {
        SetText(text);
        return true;
    }
    bool ShownState() const { return (m_flashing || m_blinkCount != 0) ? m_flashPhase : m_state; }
    int ImageIndex() const { return m_disabled ? kDisabled : 2 * int(m_active) + int(ShownState()); }
    bool HasImages() const { return m_hasImages; }
    uint32_t GetBackground() const { return m_background; }
    // The text's background while on (0xFF000000: the off background).
    uint32_t GetTextOnBackground() const { return m_textOnBackground; }
    const char16_t* GetDisabledMessage() const
    {
        return m_disabledMessage.empty() ? nullptr : m_disabledMessage.c_str();
    }

protected:
    void Init();
    void SetImage(int index, const char16_t* name);
    void RebuildBitmap(int index);
    void DrawNow();

    uint32_t m_background = 0;
    int m_colourIndex = -1;
    bool m_canDrop = false, m_hasImages = false, m_state = false, m_flashPhase = false;
    bool m_dragSaved = false, m_drawnState = true, m_inside = false, m_momentary = false;
    bool m_downOnly = false, m_flashing = false, m_round = false, m_broadcastUp = true;
    bool m_mouseDownOnly = false, m_active = false, m_broadcastDown = false, m_disabled = false;
    bool m_pressed = false;
    uint32_t m_flashPeriod = 500;
    int m_blinkCount = 0;
    bool m_repeat = false, m_repeatArmed = false;
    uint32_t m_pressTime = 0;
    int64_t m_lastRepeat = -1;
    std::unique_ptr<UserIO_MessageData> m_userIO;
    int m_userioValue = -1;
    // Follows the output property named by "userio_output" for the button.
    class OutputView : public CUserOutputMessageReceiver {
    public:
        explicit OutputView(CGUIButton* owner) : m_owner(owner) {}
        void OnOutput(UserIO_MessageData* record) override { m_owner->OnOutput(record); }

    private:
        CGUIButton* m_owner;
    };
    std::unique_ptr<OutputView> m_output;
    // "userio_on_color": the event (for the button's deck set and deck) whose float value, a 0xRRGGBB
    // number, becomes the text's on background (a sync-all button's colour follows its state).
    // Thread: the event is sent while the outputs publish, on the main thread.
    class OnColourReceiver : public CUserIOMessageReceiver {
    public:
        OnColourReceiver(CGUIButton* owner, int event, int deck, int deckSet);
        ~OnColourReceiver() override;
        bool Handle(int event, UserIO_MessageData* record) override;

    private:
        CGUIButton* m_owner;
        int m_event, m_deck;
    };
    std::unique_ptr<OnColourReceiver> m_onColourReceiver;
    uint32_t m_textColour = 0xCCCCCC, m_textOnColour = 0xCCCCCC;
    uint32_t m_textBackground = 0xFF000000u;
    // The text's background while the button is on ("message_on_bgcolor"); transparent: the off one.
    uint32_t m_textOnBackground = 0xFF000000u;
    // The colour-table rows of the four text colours (-1: a literal colour), read again when the
    // colour profile changes.
    enum { kTextRow, kTextOnRow, kTextBackgroundRow, kTextOnBackgroundRow, kTextRowCount };
    std::array<int, kTextRowCount> m_textColourRows{-1, -1, -1, -1};
    std::mutex m_textLock;
    std::u16string m_text;
    int m_alignment = 5;
    int m_padding = 0;
    int m_font = 1;
    int32_t m_registeredEvent = -1;
    std::u16string m_disabledMessage;
    std::array<std::u16string, kImageCount> m_imageNames;
    std::array<const SkinImageData*, kImageCount> m_images{};
    std::array<std::unique_ptr<COffscreenBitmap>, kImageCount> m_bitmaps;
};

class CGUIMessageBox : public CGUIElement, public CMessageReceiver {
public:
    CGUIMessageBox(int count, const char16_t* const* names, const char16_t* const* values);
    explicit CGUIMessageBox(const char16_t* text);
    ~CGUIMessageBox() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    void Draw() override;
    // Any thread: replaces the text and marks the box dirty; the main thread relays out a box whose
    // text no longer fits (on the next Update).
    void SetMessage(const char16_t* text);
    std::u16string GetMessage();
    bool SetShownText(const char16_t* text) override
    {
        SetMessage(text);
        return true;
    }
    void Update() override;
    // A box sized while it is not horizontally resizable keeps that width whatever its text.
    void SetSize(int32_t width, int32_t height) override;
    // The fixed width, or the text's width with the padding (at least the minimum width).
    int32_t GetLayoutWidth() override;
    void SetTextColor(uint32_t rgb)
    {
        m_textColour = rgb;
        SetDirty(true);
    }
    uint32_t GetTextColor() const { return m_textColour; }
    void SetPadding(int padding) { m_padding = padding; }
    // The text's placement (DrawTextInRect flags: 5 left, 6 right, 12 centred).
    void SetTextFlags(int flags)
    {
        m_alignment = flags;
        SetDirty(true);
    }
    // kUpdateColors: colours named by the layout are read again from the new profile.
    bool Receive(int message, intptr_t value, void* sender) override;
    // A box with an event takes clicks (the shell then sends the event); one without lets them
    // through to what lies beneath.
    bool WantsClick() const { return m_event != kUnknown; }
    bool HitTest(const GUIPoint* point) override;
    bool MouseDown(const GUIPoint*, uint32_t) override { return WantsClick(); }
    // A string value of the message output ("message_io") becomes the text.
    void OnOutput(UserIO_MessageData* record);
    int GetMessageOutput() const { return m_messageOutput; }

protected:
    void FitWidth();
    void RegisterForColours();
    // Follows the output properties the layout names for the box ("userio_output", "message_io").
    class OutputView : public CUserOutputMessageReceiver {
    public:
        explicit OutputView(CGUIMessageBox* owner) : m_owner(owner) {}
        void OnOutput(UserIO_MessageData* record) override { m_owner->OnOutput(record); }

    private:
        CGUIMessageBox* m_owner;
    };
    std::unique_ptr<OutputView> m_output;
    int m_messageOutput = -1;
    std::mutex m_lock;
    std::u16string m_text;
    bool m_textChanged = false;
    uint32_t m_textColour = 0xCCCCCC;
    int m_textColourIndex = -1;
    uint32_t m_background = 0xFF000000u;
    int m_backgroundIndex = -1;
    bool m_parentBackground = false;
    bool m_fixedWidth = false;
    bool m_sizingItself = false;  // the box's own sizing does not fix its width
    bool m_colourRegistered = false;
    int m_padding = 2;
    int m_font = 1;
    int m_alignment = 5;
    bool m_border = false;
    uint32_t m_borderColour = 0x808080;
    int m_borderLines = 15;  // 1 left, 2 right, 4 top, 8 bottom
};
