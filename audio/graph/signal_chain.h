#pragma once
// A node that runs its members in series behind an optional source node. The chain owns its source and
// every member except sends (those belong to the graph's tables). Members are added on the main thread
// while the stream is closed; the list is fixed while the audio thread runs the chain.

#include <vector>

#include "audio/graph/audio_processing_component.h"

class CSignalChain : public CAudioProcessingComponent {
public:
    CSignalChain();
    ~CSignalChain() override;

    // Thread: main, stream closed.
    void SetSource(CAudioProcessingComponent* source);
    CAudioProcessingComponent* GetSource() const { return m_source; }
    // Appends a node at the end. Returns: false for null or a node that is already a member.
    bool AddComponent(CAudioProcessingComponent* node);
    // Puts a node in front of every member. Returns: false for null or a node that is already a member.
    bool AddComponentAtHead(CAudioProcessingComponent* node);
    const std::vector<CAudioProcessingComponent*>& GetComponents() const { return m_members; }

    // Thread: audio. Pulls the source into `block` (a source that returns null leaves the block alone),
    // then runs every member's base routine in order. Returns: the block holding the chain's result.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Thread: audio. At rest when the source and every member are; a chain without a source assumes
    // the block it is handed is silent or that its first member writes the whole block.
    bool IsBufferAtRest(int frames) const noexcept override;
    void RestBuffer(int frames) noexcept override;

private:
    CAudioProcessingComponent* m_source = nullptr;
    std::vector<CAudioProcessingComponent*> m_members;
};
