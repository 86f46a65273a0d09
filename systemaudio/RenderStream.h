#pragma once
// The playback side: the default playback device, written block by block on the stream thread.

#include "AudioStream.h"

class RenderStream : public AudioStream {
public:
    RenderStream();
    ~RenderStream() override;

    // Thread: stream (or the host's while stopped), for these three. Real time: yes (no lock, no
    // allocation; the only system calls are the render client's own).
    // Frames written and not yet played.
    HRESULT Queued(UINT32* frames);
    // Appends frames of two planar channels.
    HRESULT Write(const float* left, const float* right, UINT32 frames);
    HRESULT WriteSilence(UINT32 frames);

protected:
    HRESULT GetService(IAudioClient* client) override;
    void ReleaseService() override;

private:
    IAudioRenderClient* render;
};
