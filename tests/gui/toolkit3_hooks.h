#pragma once
// GUI hooks for the tests of popups and menus: a pointer the test moves and the application object's
// modal element.

#include "tests/support/null_hooks.h"
#include "gui/gui_hooks.h"

class PointerHooks : public CNullGUIHooks {
public:
    void GetMousePosition(int* x, int* y) override
    {
        *x = pointerX;
        *y = pointerY;
    }
    CGUIElement* SetModalElement(CGUIElement* element) override
    {
        CGUIElement* previous = modal;
        modal = element;
        return previous;
    }
    CGUIElement* GetModalElement() override { return modal; }
    void MoveTo(int x, int y)
    {
        pointerX = x;
        pointerY = y;
    }

    int pointerX = 0, pointerY = 0;
    CGUIElement* modal = nullptr;
};
