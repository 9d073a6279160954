#pragma once
// Services of higher layers that the GUI toolkit needs: the MIDI manager (learning a control, whether
// controller outputs are sent at all), the tool-tip records of the help file and the widgets of the
// screens that the layout document names. The application shell
// installs an implementation at start-up; until then every call answers "not there", so the toolkit
// runs alone in tests and tools.
// Thread: installed once before other threads start; calls come from the main thread, except
// HasMIDIManager (any thread).

#include <cstdint>

class CGUIElement;
class CGUIMIDIAssignableControl;
class CToolTipInfo;

class CGUIHooks {
public:
    virtual ~CGUIHooks() = default;
    // Whether a MIDI manager exists (output-state changes are only announced then).
    virtual bool HasMIDIManager() { return false; }
    // Asks the MIDI manager to learn the next input of every enabled controller for `control`.
    virtual void LearnControl(CGUIMIDIAssignableControl* control, uint32_t modifiers) {}
    // The tool-tip record for a help-file name (with the manager's fallback for unknown names), or null
    // without a tool-tip manager.
    virtual CToolTipInfo* GetToolTip(const char16_t* name) { return nullptr; }
    // A widget of a layout tag the toolkit does not know (the screens' widget classes), made with
    // the tag's attributes; null when no layer above knows the tag either.
    virtual CGUIElement* CreateWidget(const char16_t* tag, int count, const char16_t* const* names,
                                      const char16_t* const* values)
    {
        return nullptr;
    }
    virtual bool IsWidgetTag(const char16_t* tag) { return false; }
};

// Installs `hooks` (kept alive by the caller); null restores the do-nothing hooks.
void SetGUIHooks(CGUIHooks* hooks);
CGUIHooks& GetGUIHooks();
