/*
 * Routes clipboard text through SDL, using one static object that is installed as the backend and
 * later withdrawn.
 */
#include "platform/sdl_clipboard.h"

#include <SDL.h>

namespace platform {

bool SDLClipboard::Clear() { return SDL_SetClipboardText("") == 0; }

bool SDLClipboard::PutText(const std::string& utf8) { return SDL_SetClipboardText(utf8.c_str()) == 0; }

bool SDLClipboard::GetText(std::string* utf8)
{
    // On false the caller's string is left untouched.
    if (!SDL_HasClipboardText())
        return false;
    char* text = SDL_GetClipboardText();
    if (!text)
        return false;
    *utf8 = text;
    SDL_free(text);
    return true;
}

namespace {
SDLClipboard g_sdlClipboard;
}

void InstallSDLClipboard() { SetClipboardBackend(&g_sdlClipboard); }

void RemoveSDLClipboard()
{
    // A different backend installed in the meantime stays in place.
    if (&GetClipboard() == &g_sdlClipboard)
        SetClipboardBackend(nullptr);
}

}  // namespace platform
