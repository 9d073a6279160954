// Feeds arbitrary bytes to the MP4 atom parser and the metadata manager: parsing, the item and
// program-data queries, edits in memory and the serialisation of the edited tree must neither crash
// nor read outside the input.
#include "formats/mp4_copier.h"
#include "formats/mp4_metadata_manager.h"

#include <cstdint>
#include <vector>

using namespace QTVDR;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CQtMetaDataManager manager;
    manager.OpenMemory(data, size);
    int64_t offset;
    uint64_t picture;
    manager.GetArtworkOffset(&offset, &picture);
    std::vector<uint8_t> bytes;
    for (const char* type : {"anal", "gain", "mark", "mrkr", "grid", "over", "rvad", "vida"})
        if (manager.GetSubAtomSize(FourCC(type)) < (1u << 20))
            manager.ReadSubAtom(FourCC(type), bytes);
    for (int kind = 0; kind <= 18; ++kind)
        manager.FindItem(manager.FindMetaAtom(), kind);
    if (!manager.IsParsed())
        return 0;
    // Edits and a full serialisation into memory (the manager has no path, so nothing is written).
    manager.StoreSubAtom({FourCC("gain"), std::vector<uint8_t>(60, 'g')}, false);
    manager.PrepareRewrite();
    CQtAtomCopier copier(&manager);
    while (copier.CopyToBuffer() == 2) {
    }
    return 0;
}
