/*
 * Runs a source and then a list of nodes over one block, each stage receiving the block the
 * previous one returned. The rest path walks the same source and members in the same order, so
 * that skipping the audio work leaves their state as a silent run would. The destructor deletes
 * what the chain owns.
 */
#include "audio/graph/signal_chain.h"

#include <algorithm>
#include <cstring>

namespace {
// Members a chain usually holds; reserving keeps adding cheap. Adding happens on the main thread only.
constexpr size_t kTypicalMembers = 16;
}  // namespace

CSignalChain::CSignalChain() { m_members.reserve(kTypicalMembers); }

CSignalChain::~CSignalChain()
{
    for (CAudioProcessingComponent* node : m_members)
        if (!node->IsSend())
            delete node;
    m_members.clear();
    // A send used as a source is owned by the graph's tables like any other send.
    if (m_source && !m_source->IsSend())
        delete m_source;
}

void CSignalChain::SetSource(CAudioProcessingComponent* source) { m_source = source; }

bool CSignalChain::AddComponent(CAudioProcessingComponent* node)
{
    // A node listed twice would be processed twice per block and deleted twice by the destructor,
    // so duplicates are refused.
    if (!node || node == this || std::find(m_members.begin(), m_members.end(), node) != m_members.end())
        return false;
    m_members.push_back(node);
    return true;
}

bool CSignalChain::AddComponentAtHead(CAudioProcessingComponent* node)
{
    if (!node || node == this || std::find(m_members.begin(), m_members.end(), node) != m_members.end())
        return false;
    m_members.insert(m_members.begin(), node);
    return true;
}

// ---- Audio thread ----

float* CSignalChain::ProcessBuffer(float* block, int frames) noexcept
{
    if (m_source) {
        // The source is called virtually and may answer with a buffer of its own. Copying that
        // into `block` keeps the members from writing into the source's storage.
        const float* input = m_source->Process(block, frames);
        if (input && input != block)
            std::memmove(block, input, sizeof(float) * 2 * static_cast<size_t>(frames));
    }
    float* current = block;
    // The qualified call skips a member's Process override. A null result keeps the last good
    // block as the next member's input.
    for (CAudioProcessingComponent* node : m_members)
        if (float* result = node->CAudioProcessingComponent::Process(current, frames))
            current = result;
    return current;
}

bool CSignalChain::IsBufferAtRest(int frames) const noexcept
{
    if (m_source && !m_source->IsAtRest(frames))
        return false;
    for (const CAudioProcessingComponent* node : m_members)
        if (!node->CAudioProcessingComponent::IsAtRest(frames))
            return false;
    return true;
}

void CSignalChain::RestBuffer(int frames) noexcept
{
    if (m_source)
        m_source->Rest(frames);
    for (CAudioProcessingComponent* node : m_members)
        node->CAudioProcessingComponent::Rest(frames);
}
