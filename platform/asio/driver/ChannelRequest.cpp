/*
 * Marks each requested channel once and stops at the first entry it refuses.
 */
#include "asio/driver/ChannelRequest.h"

bool ReadWantedChannels(const ASIOBufferInfo* bufferInfos, long numChannels, long perDirection,
                        bool* wanted) {
    for (long i = 0; i < numChannels; ++i) {
        long channel = bufferInfos[i].channelNum;
        long index = (bufferInfos[i].isInput ? 0 : perDirection) + channel;
        // The range is tested before wanted[index] is read, which keeps the index inside the
        // array.
        if (channel < 0 || channel >= perDirection || wanted[index]) {
            return false;
        }
        wanted[index] = true;
    }
    return true;
}
