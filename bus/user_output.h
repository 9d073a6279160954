#pragma once
// Output properties: the state of the system carried to everything that shows it. A component that
// owns some state derives from CUserOutputController and registers each output id it publishes;
// once per GUI tick the dispatcher asks it for the current values and tells the views registered for
// the address (CUserOutputView) about each change, and stores persisted values in the preferences
// (floats as integers x 10000). The deck layer's CUserOutputMessageReceiver is the view bound to a
// player by layout attributes.
// Thread: Publish, GetOutput and OnOutput run on the main thread inside the dispatcher's registry
// lock: they must not register or unregister outputs or views.

#include "bus/player_provider.h"

#include <vector>

class UserIO_MessageData;
class CUserOutputView;

using CUserOutputViewList = std::vector<CUserOutputView*>;

class CUserOutputController {
public:
    CUserOutputController(int deckSet, CPlayerProvider* playerProvider)
        : m_outputDeckSet(deckSet), m_outputProvider(playerProvider)
    {
    }
    // The owner unregisters every output id it registered before it is destroyed.
    virtual ~CUserOutputController() = default;

    // Asks for the current value of the last record's property and, when it changed, tells the
    // views of that property, persists it and returns it (null when nothing changed).
    virtual UserIO_MessageData* Publish(const CUserOutputViewList* views, UserIO_MessageData* last,
                                        UserIO_MessageData* working, int outputId, int deck);
    // The current value, written into `working` when given (the Set factories do that), or a new
    // record, or null when there is no value.
    virtual UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) = 0;
    // The preference key of the property (a new[] array the caller frees) and its persist argument;
    // null: not persisted.
    virtual char16_t* GetPersistKey(int outputId, int deck, int property, int* persist);
    virtual bool IsFloatOutput(int outputId);
    virtual float GetDefaultValue(int outputId);

    // The on/off form: an int record of value 0 or 1, property 0.
    UserIO_MessageData* MakeBoolOutput(UserIO_MessageData* record, int outputId, bool value, int deck);

    int GetOutputDeckSet() const { return m_outputDeckSet; }
    int GetPropertyCount() const { return m_propertyCount; }
    int GetFirstProperty() const { return m_firstProperty; }

protected:
    int m_outputDeckSet;
    CPlayerProvider* const m_outputProvider;
    int m_propertyCount = 1;
    int m_firstProperty = 0;
};

class CUserOutputView {
public:
    CUserOutputView() = default;
    // Leaves every address the view registered itself for.
    virtual ~CUserOutputView();

    // Takes one changed value; the record belongs to the dispatcher and is valid during the call.
    virtual void OnOutput(UserIO_MessageData* record) = 0;

    // Output id and property from the record; registers nothing.
    void SetOutputFromMessage(const UserIO_MessageData* record);
    int GetProperty() const { return m_property; }
    int GetOutputId() const { return m_outputId; }

protected:
    // "userio_output" (an event name) and "userio_property"; with "userio_output" the view registers
    // for that output at (deck, deckSet).
    void ReadOutputAttributes(int count, const char16_t* const* names, const char16_t* const* values, int deck,
                              int deckSet);
    // Registers the view at (deck, deckSet) for every attribute named `attribute`. Returns: the last
    // id registered, or -1 when the attribute is absent.
    int AddOutputAttributeAt(const char16_t* attribute, int count, const char16_t* const* names,
                             const char16_t* const* values, int deck, int deckSet);
    // Registers the view for `outputId` at (deck, deckSet), once.
    void RegisterFor(int outputId, int deck, int deckSet);
    // A view bound by SetOutputFromMessage was registered by its owner at the view's address
    // (deck, deckSet): a derived destructor that knows the address leaves it here, unless the view
    // registered for it itself (the base destructor leaves those).
    void LeaveOwnerRegistration(int deck, int deckSet);

    int m_outputId = -1;
    int m_property = 0;

private:
    struct Registration {
        int outputId;
        int deck;
        int deckSet;
    };

    // The addresses this view registered for, so that it leaves exactly those.
    std::vector<Registration> m_registrations;
};
