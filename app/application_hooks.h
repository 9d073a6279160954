#pragma once
// The application's answers to the questions lower layers ask through CAppHooks: whether FFmpeg's
// libraries can be used for movie audio, and the idle step of the background tasks;
// and through CMetadataHooks. Installed and removed with the other layers' hooks (layer_hooks.h).
// Thread: any thread asks; the answers read the managers, which lock what they read.

#include "bus/app_hooks.h"
#include "metadata/metadata_hooks.h"

class CApplicationHooks : public CAppHooks {
public:
    bool IsMovieAudioAvailable() override;
    bool IsMovieAudioUsable() override;
    // A mounted volume (not an audio CD) becomes a library drive.
    void AddDrive(int volumeReference, const char16_t* root, const char16_t* name, bool audioCD) override;
    bool CopyLibraryFolder(const char16_t* source, const char16_t* target) override;
    void RequestIdleStep() override;
    // The utilities' messages go onto the application bus with no sender.
    void SendMessage(AppUtilityMessage message, intptr_t value) override;
    // Notices of any thread go to the status line's manager (dropped before it exists).
    bool SetStatusBarText(const char16_t* text, bool urgent, int minimumMs, int maximumMs) override;
};

// The song layer's questions.
class CApplicationMetadataHooks : public CMetadataHooks {};
