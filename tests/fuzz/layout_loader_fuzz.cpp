// libFuzzer target: the layout loader reading a document of any content, as plain text and as an
// enciphered record. Any input must build a tree or the error panel, never crash or hang.

#include "bus/message_dispatcher.h"
#include "gui/color_manager.h"
#include "gui/layout_manager.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CMessageDispatcher* dispatcher = [] {
        gMessageDispatcher = new CMessageDispatcher;
        return gMessageDispatcher;
    }();
    (void)dispatcher;
    CColorManager::Reset();
    {
        CGUILayoutManager manager(CBigRect(0, 0, 640, 400));
        manager.LoadText(std::string(reinterpret_cast<const char*>(data), size));
        if (!manager.FindElement(u"Base Panel"))
            __builtin_trap();  // the root must always exist
    }
    {
        CGUILayoutManager manager(CBigRect(0, 0, 640, 400));
        manager.LoadRecord(data, size, "fuzzkey1");
    }
    gMessageDispatcher->Clear();
    return 0;
}
