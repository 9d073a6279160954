/*
 * Turns a name into its id by binary search, which works only while the sorted table follows the
 * code-unit order that compare uses.
 */
#include "bus/app_message_ids.h"
#include "bus/message_names.h"

#include <string_view>

int32_t MessageIdFromName(const char16_t* name)
{
    if (!name)
        return kUnknown;
    std::u16string_view key(name);
    int low = 0;
    int high = kMessageNamesSortedCount - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        int order = key.compare(kMessageNamesSorted[middle].name);
        if (order == 0)
            return kMessageNamesSorted[middle].id;
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    // Also reached for an empty table, where high starts at -1.
    return kUnknown;
}
