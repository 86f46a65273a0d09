#pragma once
// The recording side: the default recording device, read packet by packet on the stream thread.

#include "AudioStream.h"

class CaptureStream : public AudioStream {
public:
    CaptureStream();
    ~CaptureStream() override;

    // Thread: stream. Real time: yes (no lock, no allocation; the only system calls are the
    // capture client's own). The next packet of interleaved stereo frames, or 0 frames when none
    // is waiting. silent: the system says the packet is silence (its samples are not to be read);
    // gap: frames were lost before it. Every packet with frames is handed back by ReleasePacket.
    HRESULT NextPacket(const float** samples, UINT32* frames, bool* silent, bool* gap);
    HRESULT ReleasePacket(UINT32 frames);

protected:
    HRESULT GetService(IAudioClient* client) override;
    void ReleaseService() override;

private:
    IAudioCaptureClient* capture;
};
