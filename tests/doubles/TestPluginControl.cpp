#include "TestPluginControl.h"

#include <cstring>

void TestPluginDefaults(TestPluginConfig* config) {
    std::memset(config, 0, sizeof(*config));
    config->behaviour = TP_Identity;
}
