#include "JackClient.h"

#include <windows.h>

#include <cstring>

#include "asio/driver/DriverClock.h"
#include "asio/driver/DriverCore.h"
#include "platform/ProductNames.h"

namespace {

const char* const kInputNames[JackClient::kChannels] = {"in_1", "in_2"};
const char* const kOutputNames[JackClient::kChannels] = {"out_1", "out_2"};

bool ConnectsToSystem() {
    char value[8] = "";
    DWORD length = GetEnvironmentVariableA("KELVAN_JACK_CONNECT", value, sizeof(value));
    return !(length == 1 && value[0] == '0');
}

// The system's first physical ports of one direction, connected to (or from) ours in order.
void ConnectPhysical(jack_client_t* client, unsigned long direction, jack_port_t* const* ours,
                     bool oursAreInputs) {
    const char** physical = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | direction);
    if (physical == nullptr) {
        return;
    }
    for (long c = 0; c < JackClient::kChannels && physical[c] != nullptr; ++c) {
        const char* own = jack_port_name(ours[c]);
        if (oursAreInputs) {
            jack_connect(client, physical[c], own);
        } else {
            jack_connect(client, own, physical[c]);
        }
    }
    jack_free(physical);
}

}  // namespace

JackClient::JackClient()
    : client(nullptr), inputs{}, outputs{}, period(0), rate(0), serverGone(false),
      blockCore(nullptr), blockFrames(0), inBlock(false), blocksDelivered(0), hostTimeTotal(0),
      hostTimeLongest(0) {}

JackClient::~JackClient() { Close(); }

bool JackClient::Open(std::string* error) {
    Close();
    jack_status_t status = jack_status_t(0);
    jack_client_t* opened = jack_client_open(kJackClientName, JackNoStartServer, &status);
    if (opened == nullptr) {
        *error = "No JACK server answers (jackd, or PipeWire with its JACK library).";
        return false;
    }
    client = opened;
    serverGone = false;
    period = static_cast<long>(jack_get_buffer_size(client));
    rate = static_cast<long>(jack_get_sample_rate(client));
    jack_set_process_callback(client, OnProcess, this);
    jack_set_buffer_size_callback(client, OnBufferSize, this);
    jack_set_sample_rate_callback(client, OnSampleRate, this);
    jack_on_info_shutdown(client, OnShutdown, this);
    if (!RegisterPorts(error)) {
        Close();
        return false;
    }
    if (jack_activate(client) != 0) {
        *error = "The JACK server did not take the client in.";
        Close();
        return false;
    }
    if (ConnectsToSystem()) {
        ConnectToSystem();
    }
    return true;
}

bool JackClient::RegisterPorts(std::string* error) {
    for (long c = 0; c < kChannels; ++c) {
        inputs[c] = jack_port_register(client, kInputNames[c], JACK_DEFAULT_AUDIO_TYPE,
                                       JackPortIsInput, 0);
        outputs[c] = jack_port_register(client, kOutputNames[c], JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsOutput, 0);
        if (inputs[c] == nullptr || outputs[c] == nullptr) {
            *error = "The JACK server refused the client's ports.";
            return false;
        }
    }
    return true;
}

void JackClient::ConnectToSystem() {
    ConnectPhysical(client, JackPortIsOutput, inputs, true);
    ConnectPhysical(client, JackPortIsInput, outputs, false);
}

void JackClient::Close() {
    if (client == nullptr) {
        return;
    }
    // After the server went away the library still frees what the client holds.
    jack_client_close(client);
    client = nullptr;
    for (long c = 0; c < kChannels; ++c) {
        inputs[c] = nullptr;
        outputs[c] = nullptr;
    }
}

void JackClient::PortLatencies(long* capture, long* playback) const {
    *capture = 0;
    *playback = 0;
    if (client == nullptr || serverGone) {
        return;
    }
    jack_latency_range_t range;
    jack_port_get_latency_range(inputs[0], JackCaptureLatency, &range);
    *capture = static_cast<long>(range.max);
    jack_port_get_latency_range(outputs[0], JackPlaybackLatency, &range);
    *playback = static_cast<long>(range.max);
}

void JackClient::StartBlocks(DriverCore* core, long frames) {
    blocksDelivered = 0;
    hostTimeTotal = 0;
    hostTimeLongest = 0;
    blockFrames = frames;
    blockCore = core;
}

void JackClient::StopBlocks() {
    blockCore = nullptr;
    while (inBlock.load()) {
        Sleep(1);
    }
}

int JackClient::OnProcess(jack_nframes_t frames, void* self) {
    static_cast<JackClient*>(self)->Process(frames);
    return 0;
}

void JackClient::Process(jack_nframes_t frames) {
    float* in[kChannels];
    float* out[kChannels];
    for (long c = 0; c < kChannels; ++c) {
        in[c] = static_cast<float*>(jack_port_get_buffer(inputs[c], frames));
        out[c] = static_cast<float*>(jack_port_get_buffer(outputs[c], frames));
    }
    const size_t bytes = frames * sizeof(float);
    // Marked inside before the core is read: StopBlocks clears the core before it looks.
    inBlock.store(true);
    DriverCore* core = blockCore.load();
    if (core == nullptr || static_cast<long>(frames) != blockFrames.load() || !core->Running()) {
        inBlock.store(false);
        for (long c = 0; c < kChannels; ++c) {
            std::memset(out[c], 0, bytes);
        }
        return;
    }
    const long half = core->NextHalf();
    for (long c = 0; c < kChannels; ++c) {
        if (core->InputActive(c)) {
            std::memcpy(core->Input(c, half), in[c], bytes);
        }
    }
    const long long begin = SystemTimeNanoseconds();
    core->DeliverBlock();
    const long long took = SystemTimeNanoseconds() - begin;
    ++blocksDelivered;
    hostTimeTotal += took;
    if (took > hostTimeLongest) {
        hostTimeLongest = took;
    }
    for (long c = 0; c < kChannels; ++c) {
        if (core->OutputActive(c)) {
            std::memcpy(out[c], core->Output(c, half), bytes);
        } else {
            std::memset(out[c], 0, bytes);
        }
    }
    inBlock.store(false);
}

int JackClient::OnBufferSize(jack_nframes_t frames, void* self) {
    static_cast<JackClient*>(self)->period = static_cast<long>(frames);
    return 0;
}

int JackClient::OnSampleRate(jack_nframes_t newRate, void* self) {
    static_cast<JackClient*>(self)->rate = static_cast<long>(newRate);
    return 0;
}

void JackClient::OnShutdown(jack_status_t, const char*, void* self) {
    static_cast<JackClient*>(self)->serverGone = true;
}
