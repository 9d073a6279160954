/*
 * Runs a drag from start to finish through the platform's drag loop, offering other programs the
 * file URIs while a listener forwards pointer moves to the window's own drop targets. How the drag
 * ended then decides whether the window tracks it itself, takes the drop, or clears its drop
 * target.
 */
#include "gui/drop_source.h"

#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_hooks.h"
#include "platform/drag_source.h"

#include <memory>

namespace {

// The platform reports the pointer over the window; the toolkit's drop targets follow it, and the
// window's periodic work goes on while the drag lasts.
class WindowDragListener : public platform::DragListener {
public:
    explicit WindowDragListener(CGUIDragonDrop* drag) : m_drag(drag) {}
    void DragOverWindow(int x, int y) override
    {
        m_inWindow = true;
        GetGUIHooks().UpdateDragTarget(m_drag, x, y);
    }
    void DragLeftWindow() override { LeaveWindow(); }
    int DragIdle() override { return GetGUIHooks().RunDragTick(); }
    void LeaveWindow()
    {
        // Sends -1, -1 once per visit to the window, so a repeated leave has no further effect.
        if (m_inWindow)
            GetGUIHooks().UpdateDragTarget(m_drag, -1, -1);
        m_inWindow = false;
    }

private:
    CGUIDragonDrop* m_drag;
    bool m_inWindow = false;
};

}  // namespace

bool AddFileURI(std::vector<std::string>* uris, const char16_t* path)
{
    if (!path || !*path || !FileExists(path))
        return false;
    const std::unique_ptr<char[]> utf8(WStrToUTF8(path));
    if (!utf8)
        return false;
    std::string uri = platform::FileUri(utf8.get());
    if (uri.empty())
        return false;
    uris->push_back(std::move(uri));
    return true;
}

std::vector<std::string> CollectDragURIs(CGUIDragonDrop* drag)
{
    std::vector<std::string> uris;
    if (!drag || (drag->GetKind() != CGUIDragonDrop::kTracks && drag->GetKind() != CGUIDragonDrop::kFiles))
        return uris;
    for (void* item : drag->GetItems())
        if (item)
            AddFileURI(&uris, static_cast<CGUIDragItem*>(item)->GetFilePath());
    return uris;
}

bool CDropSource::StartDrag(CGUIDragonDrop* drag, const CBigRect& dragRect, GUIPoint)
{
    if (!drag)
        return false;
    // The reference also covers the hook calls made after the platform's loop has returned; each
    // case below reaches Release.
    drag->AddRef();
    WindowDragListener listener(drag);
    const platform::DragResult result = platform::RunDrag(CollectDragURIs(drag), &listener);
    bool tracked = true;
    switch (result.end) {
    case platform::DragEnd::kUnavailable:
        // For a drag that is not null, this result alone can make the method return false.
        tracked = GetGUIHooks().TrackDrag(drag, dragRect.left, dragRect.top, dragRect.Width(), dragRect.Height());
        break;
    case platform::DragEnd::kDroppedInWindow:
        GetGUIHooks().DropDrag(drag, result.x, result.y);
        break;
    default:
        // Needed when the drag ends with the pointer last seen inside the window, where no leave
        // was reported.
        listener.LeaveWindow();
        break;
    }
    drag->Release();
    return tracked;
}
