/*
 * Maps a layout tag to a new library widget by exact, case-sensitive comparison with two known
 * names. The tag test and the factory compare against the same constants, so a new widget class
 * needs a branch in both.
 */
#include "screens/library/library_panel_factory.h"

#include "screens/library/gui_batch_analyser_manager.h"
#include "screens/library/gui_library_container.h"

#include <string_view>

namespace {

constexpr std::u16string_view kLibraryContainer = u"CGUILibraryContainer";
constexpr std::u16string_view kBatchAnalyserPanel = u"CGUIBatchAnalyserManager";

}  // namespace

CGUIElement* CreateLibraryPanelWidget(const char16_t* tag, int count, const char16_t* const* names,
                                      const char16_t* const* values, CCrateManager* crateManager)
{
    if (!tag)
        return nullptr;
    const std::u16string_view name(tag);
    if (name == kLibraryContainer) {
        auto* panel = new CGUILibraryContainer(crateManager, nullptr);
        panel->SetAttributes(count, names, values);
        // The default name applies only when the layout gave none, which is known only after
        // SetAttributes has run.
        if (!panel->GetName())
            panel->SetName(u"Main Library");
        return panel;
    }
    if (name == kBatchAnalyserPanel)
        return new CGUIBatchAnalyserManager(count, names, values);
    return nullptr;
}

bool IsLibraryPanelWidgetTag(const char16_t* tag)
{
    return tag && (std::u16string_view(tag) == kLibraryContainer || std::u16string_view(tag) == kBatchAnalyserPanel);
}
