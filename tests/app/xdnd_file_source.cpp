// Another program that drags files, for the drag tests of the real program: a small window titled
// "nuvio test file source" at the given place; a press of the left button in it starts an XDND drag
// of the files named on the command line (through the same drag source the program uses for its own
// drags out of the window), which the pointer then carries wherever xdotool moves it. Prints how the
// drag ended ("dropped" when another window took the files) and exits with 0 for a taken drop.
// It prints "ready <window id>" once its window is on the screen, "pointer in" once it has seen the pointer
// come into its window (a press may come from then on), and "dragging" once the drag holds the pointer
// (the pointer may move from then on). It waits for the other program's answers as long as the
// tests' patience (NUVIO_TEST_PATIENCE seconds, 60 unless set), and for the press ten times as long.
// Usage: xdnd_file_source X Y FILE...
#include "platform/drag_source.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Says when the drag has the pointer: the first report of the pointer over our own window.
class Started : public platform::DragListener {
public:
    void DragOverWindow(int, int) override
    {
        if (m_said)
            return;
        m_said = true;
        std::printf("dragging\n");
        std::fflush(stdout);
    }
    void DragLeftWindow() override {}
    int DragIdle() override { return 0; }  // nothing of its own to do meanwhile

private:
    bool m_said = false;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: xdnd_file_source X Y FILE...\n");
        return 2;
    }
    std::vector<std::string> uris;
    for (int i = 3; i < argc; ++i)
        uris.push_back(platform::FileUri(argv[i]));
    // Without a window manager SDL gives a shown window the focus itself, and drops a press that it reads
    // within 10 ms of that focus change: a test starved of the processor between opening the window and
    // pressing in it would lose its press.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "no display: %s\n", SDL_GetError());
        return 3;
    }
    SDL_Window* window = SDL_CreateWindow("nuvio test file source", std::atoi(argv[1]), std::atoi(argv[2]), 60, 60,
                                          SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP);
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", SDL_GetError());
        SDL_Quit();
        return 3;
    }
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface) {
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 200, 120, 0));
        SDL_UpdateWindowSurface(window);
    }
    // The window is mapped when SDL_CreateWindow returns; its id lets the test find it without a search.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    const unsigned long id = SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11
                                 ? static_cast<unsigned long>(info.info.x11.window)
                                 : 0;
    std::printf("ready %lu\n", id);
    std::fflush(stdout);
    const char* patienceText = std::getenv("NUVIO_TEST_PATIENCE");
    const double seconds = patienceText && std::atof(patienceText) > 0 ? std::atof(patienceText) : 60.0;
    const int patienceMs = int(seconds * 1000);
    int status = 4;
    bool pointerIn = false;
    for (bool done = false; !done;) {
        SDL_Event event;
        if (!SDL_WaitEventTimeout(&event, 10 * patienceMs))
            break;  // nobody pressed: the test is gone
        if (event.type == SDL_QUIT)
            break;
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_ENTER && !pointerIn) {
            pointerIn = true;
            std::printf("pointer in\n");
            std::fflush(stdout);
        }
        if (event.type != SDL_MOUSEBUTTONDOWN || event.button.button != SDL_BUTTON_LEFT)
            continue;
        Started started;
        const platform::DragResult result = platform::RunDrag(uris, &started, patienceMs, patienceMs);
        const char* names[] = {"unavailable", "cancelled", "in-window", "dropped", "refused"};
        std::printf("%s\n", names[int(result.end)]);
        std::fflush(stdout);
        status = result.end == platform::DragEnd::kDroppedOutside ? 0 : 1;
        done = true;
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}
