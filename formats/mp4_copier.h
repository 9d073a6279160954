#pragma once
// CQtAtomCopier: serialises a metadata manager's atom tree into a file in file order: each atom's
// header, its extra header, then its children or its payload (from memory where an edit replaced it,
// from the source file everywhere else). It works through one buffer of 128 KiB per step, so a long
// copy can be spread over many task steps; it keeps no file of its own open between steps.
// Thread: one at a time; the tree must not change while a copy is under way.

#include "formats/mp4_atoms.h"

#include <vector>

namespace QTVDR {

class CQtMetaDataManager;

class CQtAtomCopier {
public:
    static constexpr size_t kBufferSize = 131072;

    explicit CQtAtomCopier(CQtMetaDataManager* manager);
    // The first atom to emit; with subtree-only the copy ends after the last atom below it.
    void SetStartAtom(CQtAtom* atom) { m_start = atom; }
    void SetSubtreeOnly() { m_subtreeOnly = true; }
    // The destination stream the steps append to (not owned).
    void SetDestination(FILE* destination) { m_destination = destination; }

    // Fills the buffer and appends it to the destination. Returns: true while atoms remain and no
    // error occurred.
    bool CopyStep();
    // Fills the buffer without writing it. Returns: 0 error, 1 complete, 2 more to come.
    int CopyToBuffer();
    const uint8_t* GetBuffer() const { return m_buffer.data(); }
    size_t GetCount() const { return m_count; }
    bool HasError() const { return m_error; }
    bool IsDone() const { return m_started && !m_current; }
    // Bytes emitted so far.
    uint64_t GetTotal() const { return m_total; }

private:
    // One filling pass. Returns: false on error.
    bool Fill();

    CQtMetaDataManager* m_manager;
    CQtAtom* m_start = nullptr;
    CQtAtom* m_current = nullptr;
    bool m_subtreeOnly = false;
    bool m_started = false;
    bool m_error = false;
    int m_state = 0;  // 0 header next, 1 extra header next, 2 payload or children next
    uint64_t m_payloadDone = 0;
    size_t m_fill = 0;
    size_t m_count = 0;
    uint64_t m_total = 0;
    FILE* m_destination = nullptr;
    std::vector<uint8_t> m_buffer;
};

}  // namespace QTVDR
