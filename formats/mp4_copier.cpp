/*
 * Streams an atom tree through one fixed buffer, each pass resuming where the last one stopped.
 * CopyStep and CopyToBuffer both take what Fill gathered and reset the fill level, while the
 * current atom, its state and the payload bytes done carry over between calls. The start atom has
 * to be set before the first pass, which latches it.
 */
#include "formats/mp4_copier.h"

#include "formats/mp4_metadata_manager.h"

#include <algorithm>
#include <cstring>

namespace QTVDR {

CQtAtomCopier::CQtAtomCopier(CQtMetaDataManager* manager) : m_manager(manager), m_buffer(kBufferSize) {}

bool CQtAtomCopier::Fill()
{
    if (!m_started) {
        m_started = true;
        m_current = m_start ? m_start : (m_manager ? m_manager->GetTopLevel(0) : nullptr);
        m_state = 0;
        m_payloadDone = 0;
    }
    const CQtAtom* root = m_subtreeOnly ? m_start : nullptr;
    while (m_current) {
        size_t free = m_buffer.size() - m_fill;
        if (m_state == 0) {
            uint8_t header[16];
            size_t length;
            if (m_current->GetClass() == AtomClass::kPadding) {
                memset(header, 0, 8);  // padding stays zero bytes
                length = 8;
            } else {
                length = m_current->WriteHeader(header);
            }
            // A header is never split: the pass ends with the state unchanged, and the next pass
            // writes it into the emptied buffer.
            if (length > free)
                return true;
            memcpy(&m_buffer[m_fill], header, length);
            m_fill += length;
            m_state = 1;
        } else if (m_state == 1) {
            const std::vector<uint8_t>& extra = m_current->GetExtraHeader();
            if (extra.size() > free)
                return true;
            if (!extra.empty())
                memcpy(&m_buffer[m_fill], extra.data(), extra.size());
            m_fill += extra.size();
            m_state = 2;
            m_payloadDone = 0;
        } else if (m_current->IsContainer()) {
            m_state = 0;
            m_current = m_manager->GetNextAtom(m_current, root);
        } else {
            uint64_t size = m_current->GetDataSize();
            if (m_payloadDone < size) {
                if (free == 0)
                    return true;
                // Payloads may span passes. After an 8-byte header in an empty buffer, a
                // 300000-byte payload goes out as 131064, 131072 and 37864 bytes.
                uint64_t want = std::min<uint64_t>(free, size - m_payloadDone);
                uint64_t got = m_current->ReadData(m_manager->GetFile(), &m_buffer[m_fill], m_payloadDone, want);
                if (got != want) {
                    m_error = true;
                    return false;
                }
                m_fill += size_t(got);
                m_payloadDone += got;
            }
            // An empty payload gets here without a read, so a zero-length leaf still advances the
            // walk.
            if (m_payloadDone >= size) {
                m_state = 0;
                m_current = m_manager->GetNextAtom(m_current, root);
            }
        }
    }
    return true;
}

bool CQtAtomCopier::CopyStep()
{
    if (m_error)
        return false;
    bool ok = Fill();
    if (ok && m_fill > 0) {
        // A missing destination counts as an error once there are bytes to write.
        if (!m_destination || fwrite(m_buffer.data(), 1, m_fill, m_destination) != m_fill)
            m_error = true;
    }
    m_count = m_fill;
    m_total += m_fill;
    m_fill = 0;
    // False means either finished or failed; HasError tells them apart.
    return !m_error && m_current;
}

// The caller must take GetCount() bytes from GetBuffer() before the next call, which refills the
// buffer from its beginning.
int CQtAtomCopier::CopyToBuffer()
{
    if (m_error)
        return 0;
    Fill();
    m_count = m_fill;
    m_total += m_fill;
    m_fill = 0;
    if (m_error)
        return 0;
    return m_current ? 2 : 1;
}

}  // namespace QTVDR
