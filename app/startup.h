#pragma once
// The process's long-lived services: the ones made before the window (the version record, the
// movie-audio probe, the task list, the message bus, the user-input dispatcher, the library text
// sizes, the sample player manager), then StartApplication's list in its fixed order, and
// ShutdownApplication's fixed order. Each global is null before creation and after deletion.
// Thread: main.

#include "foundation/big_rect.h"

class CAnalytics;
class CAudioCDManager;
class CAlbumArtManager;
class CBackgroundTaskManager;
class CCrateManager;
class CDatabaseManager;
class CDeckManager;
class CFileRelocator;
class CGUIPluginsManager;
class CInstantDoublesManager;
class CKeyboardFocusManager;
class CMetadataManager;
class CMIDIManager;
class CMIDIPresetManager;
class CSamplePlayerManager;
class CScratch;
class CSmartCrateManager;
class CSongReviewManager;
class CSongWriterManager;
class CStatusBarManager;
class CToolTipManager;
class CiTunesThreadedTask;

extern CKeyboardFocusManager* gKeyboardFocusManager;
extern CToolTipManager* gToolTipManager;
extern CBackgroundTaskManager* gBackgroundTaskManager;
extern CSongWriterManager* gSongWriterManager;
extern CSmartCrateManager* gSmartCrateManager;
extern CCrateManager* gCrateManager;
extern CDatabaseManager* gDatabaseManager;
extern CDeckManager* gDeckManager;
extern CInstantDoublesManager* gInstantDoublesManager;
extern CSamplePlayerManager* gSamplePlayerManager;
extern CAudioCDManager* gAudioCDManager;
extern CiTunesThreadedTask* giTunesTask;
extern CFileRelocator* gFileRelocator;
extern CSongReviewManager* gSongReviewManager;
extern CMIDIManager* gMIDIManager;
extern CMIDIPresetManager* gMIDIPresetManager;
extern CMetadataManager* gMetadataManager;
extern CStatusBarManager* gStatusBarManager;
extern CAlbumArtManager* gAlbumArtManager;
extern CScratch* gScratch;
extern CGUIPluginsManager* gGUIPluginsManager;
extern CAnalytics* gAnalytics;

// This edition offers no video.
inline bool IsVideoSupportEnabled() { return false; }
inline bool IsVideoPluginOffered() { return false; }

// What runs before main in the original program, in that order, and its reverse.
void InitProcessServices();
void ShutdownProcessServices();

void StartApplication(const CBigRect& windowRect);
// Returns: whether analytics had hits to dispatch (ignored by main).
bool ShutdownApplication();
void RunAutoImport();
