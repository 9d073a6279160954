#include "platform/cursor.h"

#include <SDL.h>

namespace platform {
namespace {

PointerShape g_shape = PointerShape::kArrow;
// The system cursor made for the shape shown, null while none was made (no video system yet).
SDL_Cursor* g_cursor = nullptr;
bool g_shown = false;  // g_shape is what the window system shows

SDL_SystemCursor SystemCursor(PointerShape shape)
{
    switch (shape) {
    case PointerShape::kResizeLeftRight:
        return SDL_SYSTEM_CURSOR_SIZEWE;
    case PointerShape::kDropAccepted:
        return SDL_SYSTEM_CURSOR_HAND;
    case PointerShape::kArrow:
        break;
    }
    return SDL_SYSTEM_CURSOR_ARROW;
}

}  // namespace

void SetCursorShape(PointerShape shape)
{
    if (shape == g_shape && g_shown)
        return;
    g_shape = shape;
    g_shown = false;
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return;
    SDL_Cursor* cursor = SDL_CreateSystemCursor(SystemCursor(shape));
    if (!cursor)
        return;
    SDL_SetCursor(cursor);
    if (g_cursor)
        SDL_FreeCursor(g_cursor);
    g_cursor = cursor;
    g_shown = true;
}

PointerShape GetCursorShape() { return g_shape; }

void ReleaseCursors()
{
    if (g_cursor && SDL_WasInit(SDL_INIT_VIDEO))
        SDL_FreeCursor(g_cursor);
    g_cursor = nullptr;
    g_shown = false;
}

}  // namespace platform
