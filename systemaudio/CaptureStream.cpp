/*
 * Reads recorded packets through a capture service that the base class's Initialize obtains by way
 * of GetService and its Close gives back. NextPacket and ReleasePacket use that pointer unchecked,
 * so they need an initialised stream.
 */
#include "CaptureStream.h"

CaptureStream::CaptureStream() : AudioStream(eCapture), capture(nullptr) {}

// Closed here because ReleaseService can no longer be reached from the base destructor.
CaptureStream::~CaptureStream() { Close(); }

HRESULT CaptureStream::GetService(IAudioClient* audioClient) {
    return audioClient->GetService(__uuidof(IAudioCaptureClient),
                                   reinterpret_cast<void**>(&capture));
}

void CaptureStream::ReleaseService() {
    if (capture != nullptr) {
        capture->Release();
        capture = nullptr;
    }
}

HRESULT CaptureStream::NextPacket(const float** samples, UINT32* frames, bool* silent,
                                  bool* gap) {
    *frames = 0;
    UINT32 waiting = 0;
    HRESULT result = capture->GetNextPacketSize(&waiting);
    if (FAILED(result) || waiting == 0) {
        return result;
    }
    BYTE* data = nullptr;
    DWORD flags = 0;
    result = capture->GetBuffer(&data, frames, &flags, nullptr, nullptr);
    // This is a success code, so the FAILED test below would let it through with no packet to
    // read.
    if (result == AUDCLNT_S_BUFFER_EMPTY) {
        *frames = 0;
        return S_OK;
    }
    if (FAILED(result)) {
        *frames = 0;
        return result;
    }
    *samples = reinterpret_cast<const float*>(data);
    *silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
    *gap = (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0;
    return S_OK;
}

HRESULT CaptureStream::ReleasePacket(UINT32 frames) { return capture->ReleaseBuffer(frames); }
