#pragma once
// The effects unit the graph builds: an FX unit that also publishes its state as user output
// properties (on/off, selection, effect names, parameter headers and value texts, beats, tempo, tap and
// source states, the level of the fader-driven parameter) for controller lights, displays and views,
// and owns the tree of the effect popup menu (one item per position, value = position + 1).
// Thread: queries come from the output bus on the main thread; the menu tree's child list is locked
// while it is emptied or extended.

#include <cstdint>
#include <vector>

#include "bus/user_output.h"
#include "audio/fx_processor.h"
#include "foundation/lock.h"

// One node of the effect popup menu tree: the root has value 0 and an empty text; each child carries
// position + 1 and the position's display name. Deleting a node deletes its children first.
class CEffectMenuTreeAtom {
public:
    CEffectMenuTreeAtom(int value, const char16_t* text, CEffectMenuTreeAtom* parent);
    ~CEffectMenuTreeAtom();
    CEffectMenuTreeAtom(const CEffectMenuTreeAtom&) = delete;
    CEffectMenuTreeAtom& operator=(const CEffectMenuTreeAtom&) = delete;

    int value;
    char16_t* text;  // owned copy, never null
    CEffectMenuTreeAtom* parent;
    CEffectMenuTreeAtom* previous = nullptr;  // previous sibling when appended
    // Guarded by `lock`.
    std::vector<CEffectMenuTreeAtom*> children;
    CLock lock;
};

class CFXProcessorOutputController : public CFXProcessor, public CUserOutputController {
public:
    // The published output ids, 37 of them.
    static const int kOutputIds[37];

    CFXProcessorOutputController(int insertId, int unitIndex, uint32_t flags);
    ~CFXProcessorOutputController() override;

    // Returns: null for a deck that is not the unit's or an id it does not answer; otherwise `working`
    // (or a new record when null) filled with the id, deck set 0, the deck, the value and the unit index
    // as property.
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

    void ClearMenu();
    // Appends a child (nothing when the lock is busy).
    void AddMenuItem(int value, const char16_t* text);
    CEffectMenuTreeAtom* GetMenuTree() const { return m_menu; }

private:
    UserIO_MessageData* StringOutput(UserIO_MessageData* working, int outputId, int deck, const char16_t* text);
    UserIO_MessageData* MapText(UserIO_MessageData* working, int outputId, int deck);
    UserIO_MessageData* ModLevel(UserIO_MessageData* working, int deck);
    bool CurrentSlotTakes(int event, int deck) const;
    bool AnySlotTakes(int event, int deck);

    bool m_levelChanged[kDeckCount] = {};
    CEffectMenuTreeAtom* m_menu;
};
