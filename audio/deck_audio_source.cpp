/*
 * Keeps one process-wide provider pointer; the release store and acquire load let readers see a
 * fully built provider.
 */
#include "audio/deck_audio_source.h"

#include <atomic>

namespace {
std::atomic<IAudioDeckProvider*> g_provider{nullptr};
}  // namespace

void SetAudioDeckProvider(IAudioDeckProvider* provider) { g_provider.store(provider, std::memory_order_release); }

IAudioDeckProvider* GetAudioDeckProvider() noexcept { return g_provider.load(std::memory_order_acquire); }
