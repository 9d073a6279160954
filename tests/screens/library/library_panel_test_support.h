#pragma once
// Shared pieces of the library panel tests: the GUI test bus and clock, a status bar that records its
// texts, an answer to the library-editing question, and song lists that stand in for track lists.

#include "tests/support/null_hooks.h"
#include "../../gui/gui_test_support.h"
#include "bus/app_hooks.h"
#include "bus/app_message_ids.h"
#include "foundation/wide_string.h"

#include "gui/color_manager.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_hooks.h"
#include "tests/support/temp_folder.h"

#include <regex>
#include <string>
#include <vector>

inline std::string U8(const char16_t* text)
{
    const CWideString wide(text ? text : u"");
    char* utf8 = wide.ToUTF8();
    std::string out(utf8);
    delete[] utf8;
    return out;
}
inline std::string U8(const CWideString& text) { return U8(text.GetString()); }

// The "_nuvio" colour table of the layout document, as the program starts with it.
inline void LoadLayoutColours()
{
    const std::string text = ReadTextFile(std::string(NUVIO_SOURCE_DIR) + "/resources/layout/colours.xml");
    const size_t start = text.find("<ColorTable name=\"_nuvio\">");
    const size_t end = text.find("</ColorTable>", start);
    if (start == std::string::npos || end == std::string::npos)
        return;
    const std::string table = text.substr(start, end - start);
    const std::regex colour("<Color name=\"([A-Za-z0-9_]+)\" value=\"([0-9A-Fa-f]+)\"/>");
    for (std::sregex_iterator it(table.begin(), table.end(), colour), done; it != done; ++it)
        CColorManager::SetColor(CWideString((*it)[1].str().c_str()).GetString(),
                                CWideString((*it)[2].str().c_str()).GetString());
}

// Answers kQueryDeleteMode (library editing allowed or not).
class DeleteModeAnswer : public CMessageReceiver {
public:
    bool Receive(int message, intptr_t value, void*) override
    {
        if (message == kQueryDeleteMode && value)
            *reinterpret_cast<bool*>(value) = allowed;
        return true;
    }
    bool allowed = true;
};

class LibraryPanelTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        LoadLayoutColours();
        SetAppHooks(&status);
        RegisterForAppMessage(kQueryDeleteMode, &deleteMode);
    }
    void TearDown() override
    {
        UnregisterFromAppMessage(kQueryDeleteMode, &deleteMode);
        SetAppHooks(nullptr);
        GuiTest::TearDown();
    }

    CStatusTextAppHooks status;
    DeleteModeAnswer deleteMode;
};

// The window's own drag loop as the application runs it: the pointer is over the window and every
// drag a widget starts is tracked (counted) until it ends.
class DragLoopHooks : public CNullGUIHooks {
public:
    void GetMousePosition(int* x, int* y) override
    {
        *x = 20;
        *y = 20;
    }
    bool TrackDrag(CGUIDragonDrop* drag, int, int, int, int) override
    {
        ++tracked;
        kind = drag->GetKind();
        return true;
    }
    int tracked = 0;
    int kind = -1;
};
