#pragma once
// The playback side: the default playback device, written block by block on the stream thread.

#include "AudioStream.h"

class RenderStream : public AudioStream {
public:
    RenderStream();
    ~RenderStream() override;

    // Frames written and not yet played. Stream thread (or the host's while stopped).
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
