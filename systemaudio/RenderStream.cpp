/*
 * Interleaves two planar channels into the playback device's buffer, each write pairing GetBuffer
 * with ReleaseBuffer for the same frame count.
 */
#include "RenderStream.h"

RenderStream::RenderStream() : AudioStream(eRender), render(nullptr) {}

// Closed here because virtual calls from the base's destructor would no longer reach this class's
// ReleaseService.
RenderStream::~RenderStream() { Close(); }

HRESULT RenderStream::GetService(IAudioClient* audioClient) {
    return audioClient->GetService(__uuidof(IAudioRenderClient),
                                   reinterpret_cast<void**>(&render));
}

void RenderStream::ReleaseService() {
    if (render != nullptr) {
        render->Release();
        render = nullptr;
    }
}

HRESULT RenderStream::Queued(UINT32* frames) { return client->GetCurrentPadding(frames); }

HRESULT RenderStream::Write(const float* left, const float* right, UINT32 frames) {
    BYTE* data = nullptr;
    HRESULT result = render->GetBuffer(frames, &data);
    // Fails when frames exceeds the free space; nothing is then held to release.
    if (FAILED(result)) {
        return result;
    }
    float* target = reinterpret_cast<float*>(data);
    for (UINT32 i = 0; i < frames; ++i) {
        // Frame 3 fills samples 6 and 7.
        target[2 * i] = left[i];
        target[2 * i + 1] = right[i];
    }
    return render->ReleaseBuffer(frames, 0);
}

HRESULT RenderStream::WriteSilence(UINT32 frames) {
    BYTE* data = nullptr;
    HRESULT result = render->GetBuffer(frames, &data);
    if (FAILED(result)) {
        return result;
    }
    // The flag makes WASAPI ignore the buffer's contents, so nothing is zeroed.
    return render->ReleaseBuffer(frames, AUDCLNT_BUFFERFLAGS_SILENT);
}
