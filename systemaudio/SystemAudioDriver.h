#pragma once
// The system-audio ASIO driver: live sound from the system's default recording device to its
// default playback device, through WASAPI in shared mode, event-driven. 2 inputs and 2 outputs,
// every channel Float32LSB, 44100 Hz unless the host asks for another rate.
//
// Recording and playback are two streams with clocks of their own. One stream thread waits on
// both streams' events: recorded packets go into a small FIFO, and whenever the playback stream
// has room for a block the host gets one, taken from the FIFO, and its output is queued for
// playback at once. When the FIFO runs short and playback is about to run dry, the missing frames
// of the block are silence; when it grows past its high level (the recording clock runs fast, or
// playback stalled) the oldest frames are dropped back to the start level. Both are counted.
// Each time playback runs dry, half a period more is queued for playback from then on (up to a
// limit), and the host hears that the latency changed (kAsioLatenciesChanged).
//
// A device that goes away (a failing stream call, or no event for two seconds) ends the
// callbacks, and the host is asked for a reset (kAsioResetRequest) from the stream thread.
// stop() only asks the thread to end, so a block may still run when it returns; disposeBuffers()
// and Release() wait for it, answering messages sent to the waiting thread meanwhile, so that a
// callback that sends to the host's window cannot deadlock with them.

#include <atomic>
#include <string>
#include <vector>

#include "CaptureStream.h"
#include "RenderStream.h"
#include "StereoFifo.h"
#include "asio/driver/HostCallbacks.h"
#include "asio/driver/AsioDriverObject.h"
#include "asio/driver/StreamThread.h"

class SystemAudioDriver : public AsioDriverObject {
public:
    static const long kChannels = 2;  // per direction
    static const long kMaxBufferFrames = 4096;
    static const double kDefaultSampleRate;

    SystemAudioDriver();
    ~SystemAudioDriver() override;

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    long getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(long* numInputChannels, long* numOutputChannels) override;
    ASIOError getLatencies(long* inputLatency, long* outputLatency) override;
    ASIOError getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                            long* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, long* numSources) override;
    ASIOError setClockSource(long reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(long selector, void* opt) override;
    ASIOError outputReady() override;

private:
    // What the stream thread counted since start(); read by the host's thread once it has ended.
    struct Counts {
        long long blocks;
        long silenceInsertions;
        long long insertedFrames;
        long drops;
        long long droppedFrames;
        long playbackUnderruns;
        long recordingGaps;
    };

    static DWORD WINAPI ThreadEntry(void* self);
    // The stream thread's loop, and what it does on each wake.
    void Stream();
    HRESULT Record();
    HRESULT Play();
    // Hands the host the next block from the FIFO; answers the buffer half it used.
    long DeliverBlock();
    // Playback ran dry: queue more from now on, and tell the host its latency changed.
    void DeepenPlaybackQueue();
    void DeviceLost(const char* reason);
    // The period of the playback device at the current rate, in frames.
    long PeriodFrames();
    void WriteReport();

    bool initialised;
    std::string errorMessage;
    std::atomic<const char*> lostReason;  // set once by the stream thread
    double sampleRate;
    CaptureStream capture;
    RenderStream render;

    bool buffersCreated;
    long bufferFrames;
    // Input 0, input 1, output 0, output 1: both halves of a channel side by side.
    std::vector<float> channels[2 * kChannels];
    bool active[2 * kChannels];
    HostCallbacks callbacks;
    StereoFifo fifo;
    long startLevel;   // FIFO frames before the first block
    long highLevel;    // FIFO frames past which the oldest are dropped
    // Playback frames queued after a block is written; grows on underruns (stream thread), read
    // by getLatencies.
    std::atomic<long> queueTarget;
    long maxQueueTarget;
    long lowQueue;     // playback frames below which a short block is filled with silence
    long periodFrames;  // of the playback device, when the buffers were created

    StreamThread thread;
    bool delivering;  // stream thread: the first block has been delivered
    bool playbackEmpty;
    long long position;  // stream thread: frames delivered since start()
    std::atomic<long long> blockPosition;
    std::atomic<long long> blockTime;
    Counts counts;
};
