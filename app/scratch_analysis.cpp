// The batch analysers of a library without a panel of their own: the songs that have no overview yet
// (new ones after a folder was added, or songs whose analysis never ran) are queued, and the run
// starts when the performer is not on a controller's screen.
#include "app/scratch.h"

#include "deck/analysis/batch_analyser.h"
#include "deck/deck_hooks.h"
#include "metadata/song_info.h"

void CScratch::AnalyseNewSongs()
{
    CBatchAnalyserManager* analysers = m_hardware->GetBatchAnalysers();
    if (!analysers || m_exiting || m_backgroundStopped)
        return;
    GetDeckHooks().ForEachDatabaseSong(analysers, [](void* context, CSongInfo* song) {
        if (song && !song->HasOverview() && !song->IsUnsupported() && !song->IsMissing())
            static_cast<CBatchAnalyserManager*>(context)->Enqueue(song);
    });
    const int screen = GetCurrentScreen();
    if (analysers->GetQueueCount() > 0 && !IsControllerConnected(GetControllerMode()) && (screen == 1 || screen == 2))
        m_hardware->SetBatchAnalysersRunning(true);
}

void CScratch::StopBackgroundWork()
{
    m_backgroundStopped = true;
    m_hardware->SetBatchAnalysersRunning(false);
    m_hardware->DetachFillerDisplays();
}
