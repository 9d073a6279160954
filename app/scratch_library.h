#pragma once
// The application object's library messages (scratch_library.cpp): removing, recycling and
// refreshing songs, drops on the library buttons, delete protection, iTunes and lost files, the
// library's side panels and tabs, and the library commands of controller mappings (which act like keys).
// Thread: main.

#include "app/scratch_part.h"

class CAudioCD;

class CScratchLibraryCommands : public CScratchPart {
public:
    explicit CScratchLibraryCommands(CScratch& app);

    // Answers whether it knew the message and leaves the handler's result in *result.
    bool ReceiveLibraryMessage(int message, intptr_t value, void* sender, bool* result);

private:
    // One handler per section, each answering like ReceiveLibraryMessage.
    bool ReceiveLibraryCommand(int message, intptr_t value, void* sender, bool* result);      // library commands
    bool ReceiveITunesMessage(int message, intptr_t value, void* sender, bool* result);       // iTunes and lost files
    bool ReceiveLibraryViewMessage(int message, intptr_t value, void* sender, bool* result);  // library views
    bool ReceiveControllerLibraryMessage(int message, intptr_t value, void* sender,
                                         bool* result);  // controller library commands
    void RemoveSongs(CContainerList* songs, void* sender, bool recycle);
    // An ejected audio CD: its tracks leave the decks and sample slots, with a notice on the status row.
    void ReleaseEjectedDisc(CAudioCD* disc);
    void OnButtonDrop(CGUIDragonDrop* drag, void* button);
    void SetLibraryPanelButtons(const char* const* offButtons, int count);
};
