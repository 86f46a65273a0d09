#pragma once
// The system-audio ASIO driver: live sound from the system's default recording device to its
// default playback device, through WASAPI in shared mode, event-driven. 2 inputs and 2 outputs,
// every channel Float32LSB, 44100 Hz unless the host asks for another rate. With
// KELVAN_SYSTEMAUDIO_RATE=device it runs at the playback device's own rate only, as a device
// that cannot convert does, so that a host that reads the rate back streams at it and nothing is
// resampled (a sound server converts every stream at another rate than its own).
//
// Recording and playback are two streams with clocks of their own. One stream thread waits on
// both streams' events: recorded packets go into a small FIFO, and as soon as it holds a block
// and the playback stream has room for one, the host gets it and its output is queued for
// playback at once, so that no frame waits longer than it must. The FIFO's way to the blocks
// (ClockBridge) absorbs the drift between the two clocks with a resampler that follows the FIFO's
// level; on one clock the frames pass unchanged. When the recording is late and playback is about
// to run dry, the missing frames of the block are silence (faded, 5 ms); when the FIFO grows past
// its high level (playback stalled) the oldest frames are dropped back to the start level,
// crossfaded over 5 ms. Both are counted.
//
// Playback starts with a period of silence queued ahead of the first block. Each time it runs
// dry, the FIFO keeps half a period more in hand from then on (up to a limit), and after a calm
// stretch without that, half a period less again, down to none (LatencyMargin), taken out by the
// resampler over about a second; the host hears of each change (kAsioLatenciesChanged).
//
// A device that goes away (a failing stream call, or no event for two seconds) ends the
// callbacks, and the host is asked for a reset (kAsioResetRequest) from the stream thread; the
// reset opens the current default devices again (DriverCore.h). When they are not there yet (a
// sound server that restarts), the reset's buffers are made all the same and the started stream
// waits for the devices, asking for another reset as soon as streams can be set up on them. When
// the system's default recording or playback device changes, the host is asked for a reset too,
// which moves the streams onto the new default.

#include <atomic>
#include <string>

#include "CaptureStream.h"
#include "DefaultDeviceWatch.h"
#include "DuplexStream.h"
#include "RenderStream.h"
#include "asio/driver/DriverBackend.h"

// The system-audio driver's backend: the devices' life (opening and closing their streams,
// waiting for devices, recovery). The stream between the two devices is DuplexStream's; the
// host's calls, its state and the stream thread are DriverCore's.
class SystemAudioDriver : public DriverBackend {
public:
    static const long kChannels = 2;  // per direction
    static const long kMaxBufferFrames = 4096;
    static const double kDefaultSampleRate;

    SystemAudioDriver();
    ~SystemAudioDriver() override;
    SystemAudioDriver(const SystemAudioDriver&) = delete;
    SystemAudioDriver& operator=(const SystemAudioDriver&) = delete;

    // Thread: host. Real time: no.
    const char* DriverName() const override;
    long DriverVersion() const override;
    const char* ChannelPrefix() const override { return "System"; }
    const char* ClockName() const override { return "System audio"; }
    std::string ErrorText() const override;
    bool Open() override;
    long ChannelsPerDirection() const override { return kChannels; }
    ASIOSampleType SampleType() const override { return ASIOSTFloat32LSB; }
    void BufferSizes(long* minimum, long* maximum, long* preferred, long* granularity) override;
    ASIOError CheckBufferSize(long frames) override;
    void Latencies(long bufferFrames, long* input, long* output) override;
    ASIOError CanSampleRate(double rate) override;
    double SampleRate() const override { return sampleRate; }
    ASIOError SetSampleRate(double rate, bool buffersPrepared) override;
    // The output of a block is queued for playback as soon as the host's callback returns.
    bool TakesOutputReady() const override { return false; }
    void ShowControlPanel() override;
    ASIOError OpenStreams(long bufferFrames, bool afresh) override;
    void CloseStreams(bool afresh) override;
    ASIOError StartStreams() override;
    void AbandonStart() override;

    // Thread: driver. Real time: yes (no lock, no allocation; it waits on the streams' events
    // and calls WASAPI's buffer functions).
    void Stream(DriverCore& core) override;

private:
    void DeviceLost(DriverCore& core, const char* reason);
    // The stream of a reset that found no devices: asks for another reset once they are back.
    void WaitForDevices(DriverCore& core);
    bool DevicesAvailable() const;
    void SetLevels(long blockFrames);
    ASIOError InitializeStreams(long blockFrames);
    // Both devices, the current defaults; false with errorMessage set when one is missing.
    bool OpenDevices();
    // The period of the playback device at the current rate, in frames.
    long PeriodFrames();
    // With followDevice, takes the playback device's rate as the one rate to run at; false with
    // errorMessage set when the device does not say it, or says one outside the rates.
    bool TakeDeviceRate();

    std::string errorMessage;
    std::atomic<const char*> lostReason;  // set by the stream thread, until the devices reopen
    double sampleRate;
    bool followDevice;  // KELVAN_SYSTEMAUDIO_RATE=device: sampleRate is the device's, and only it
    CaptureStream capture;
    RenderStream render;
    DefaultDeviceWatch watch;
    // Recording, playback and the levels between them, over capture and render.
    DuplexStream stream;

    long bufferFrames;  // 0 while no buffers are prepared

    // Set by a reset that found no devices, until the buffers are disposed of.
    bool waitingForDevices;
    bool devicesSeen;  // by the waiting stream, before it asked for a reset
    long devicesSeenInVain;  // resets in a row after which those devices did not start
};
