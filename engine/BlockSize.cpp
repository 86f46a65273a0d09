/*
 * Intersects the driver's range with the engine's own limits and clamps the preferred size into
 * what is left.
 */
#include "BlockSize.h"

long ChooseBlockFrames(long minSize, long maxSize, long preferredSize) {
    long lowest = 1;
    long highest = kMaxBlockFrames;
    const bool hasRange = minSize >= 1 && minSize <= maxSize;
    if (hasRange) {
        lowest = minSize > lowest ? minSize : lowest;
        highest = maxSize < highest ? maxSize : highest;
        // A range of 40000..65536 ends here: lowest is 40000, highest 32768.
        if (lowest > highest) {
            return 0;
        }
    } else if (preferredSize < 1) {
        return 0;
    }
    // With a range of 64..1024, a preferred size of 0 gives 64.
    return preferredSize < lowest ? lowest : preferredSize > highest ? highest : preferredSize;
}
