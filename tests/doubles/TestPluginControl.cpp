/*
 * Sets the plug-in's defaults and converts frame numbers to tagged sample pairs and back,
 * repeating after 2^30 frames.
 */
#include "TestPluginControl.h"

#include <cstring>

void TestPluginDefaults(TestPluginConfig* config) {
    std::memset(config, 0, sizeof(*config));
    config->behaviour = TP_Identity;
}

void TestStreamFrame(LONGLONG number, short* frame) {
    frame[0] = static_cast<short>(static_cast<unsigned short>(number & 0xffff));
    frame[1] = static_cast<short>(0x4000 | ((number >> 16) & 0x3fff));
}

LONGLONG TestStreamFrameNumber(short left, short right) {
    if ((right & 0xc000) != 0x4000) {
        return -1;
    }
    // The unsigned cast stops sign extension: frame 40000 has left -25536 and still decodes to
    // 40000.
    return (static_cast<LONGLONG>(right & 0x3fff) << 16) | static_cast<unsigned short>(left);
}
