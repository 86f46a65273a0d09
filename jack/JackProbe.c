// A native JACK client of the tests and the benchmark, built for the host.
//
//   jack_probe loop TARGET SECONDS [--for S] [--started FILE] [--exact] [--resume S]
//                   [--start-within S] [--report FILE]
//     Two clients, a source and a sink, around TARGET (a client with the ports in_1, in_2,
//     out_1, out_2, such as the driver's "Kelvan"): the source plays a signal whose every frame
//     is distinct into TARGET's inputs, the sink records TARGET's outputs, and each recorded
//     frame tells which frame of the signal it was, and so how many frames late it is on the
//     server's own clock. The source and the sink run in the same cycle as TARGET, one before
//     and one after it: a target that adds no latency gives 0 frames. The probe connects them
//     and connects them again whenever TARGET's ports are there anew (a reset, a restart).
//     It runs for SECONDS at most, or for S seconds from the first frame that comes through
//     (--for), and until the server goes away; --started makes FILE once a frame came through.
//     It prints what it saw, and judges it:
//       --exact           from the first frame that comes through to the end, every frame is
//                         the signal's, bit-exact, 0 frames late, and no xrun
//       --resume S        as --exact, but after each change of the server's period or rate
//                         the audio may pause (or come late while the server reorders its
//                         clients), and must be back, on time, within S seconds
//       --start-within S  the first frame comes through within S seconds of the start
//     Exit code 0 when every check asked for holds, 1 when one fails, 2 when no server answers.
//
//   jack_probe passthrough NAME SECONDS
//     A bare pass-through client named NAME, with the same ports, for the benchmark.
//
//   jack_probe server
//     Whether a JACK server answers (exit code 0, or 2), and if so its rate, its period, and the
//     latencies of its first physical capture and playback ports, one "name value" a line; the
//     run command asks it before a live run.
#include <jack/jack.h>

#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define CHANNELS 2
#define MAX_EVENTS 256
#define MAX_PERIOD 8192

// The signal: frame n carries n's low 16 bits on the left channel and a mix of its high and
// low bits on the right, each as a 16-bit value that survives a 16-bit round trip exactly.
static const unsigned kHighFactor = 40503;  // odd: the pair decodes to exactly one frame
static unsigned highInverse;                // kHighFactor's inverse modulo 65536

static float Sample(unsigned value16) { return ((float)(int)(value16 & 0xFFFF) - 32768.0f) / 32768.0f; }

static void Encode(jack_nframes_t n, float* left, float* right) {
    unsigned low = n & 0xFFFF;
    unsigned high = n >> 16;
    *left = Sample(low);
    *right = Sample(high * kHighFactor + low * 7);
}

// Answers 0 when the pair is no frame of the signal.
static int Decode(float left, float right, jack_nframes_t* n) {
    float l = left * 32768.0f + 32768.0f;
    float r = right * 32768.0f + 32768.0f;
    if (l < 0 || l > 65535 || r < 0 || r > 65535 || l != floorf(l) || r != floorf(r)) {
        return 0;
    }
    unsigned low = (unsigned)l;
    unsigned high = (((unsigned)r - low * 7) * highInverse) & 0xFFFF;
    *n = (jack_nframes_t)((high << 16) | low);
    return 1;
}

enum EventKind { EventFollows, EventSilent, EventWrong, EventLate, EventPeriod, EventRate };
static const char* const kEventNames[] = {"follows", "silent", "wrong", "late", "period", "rate"};

struct Event {
    int kind;
    jack_nframes_t time;
    long value;
};

static jack_client_t* source;
static jack_client_t* sink;
static jack_port_t* sourcePorts[CHANNELS];
static jack_port_t* sinkPorts[CHANNELS];
static atomic_int serverGone;
static atomic_int stopRequested;
static atomic_long xruns;
static atomic_int followed;  // a frame of the signal came through

// Written by the sink's process callback only, read by main at the end.
static struct Event events[MAX_EVENTS];
static atomic_int eventCount;
static int sinkState = EventSilent;  // the last kind of frame: follows, silent, wrong or late
static long long exactFrames, silentFrames, wrongFrames, lateFrames;
static long long silentAfterStart;
static int started;
static long lastDelay;
static long maxDelay, minDelay;
static jack_nframes_t firstFollowed;
// Source-to-sink times of the cycles: how long the target between them took.
static double throughTotalUs;
static double throughMaxUs;
static long long throughCycles;
static double sourceEndUs;
static jack_nframes_t sourceCycle;

static double NowUs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

static void AddEvent(int kind, jack_nframes_t time, long value) {
    int index = atomic_load(&eventCount);
    if (index < MAX_EVENTS) {
        events[index].kind = kind;
        events[index].time = time;
        events[index].value = value;
        atomic_store(&eventCount, index + 1);
    }
}

static int SourceProcess(jack_nframes_t frames, void* unused) {
    (void)unused;
    jack_nframes_t start = jack_last_frame_time(source);
    float* out[CHANNELS];
    for (int c = 0; c < CHANNELS; ++c) {
        out[c] = jack_port_get_buffer(sourcePorts[c], frames);
    }
    for (jack_nframes_t i = 0; i < frames; ++i) {
        Encode(start + i, &out[0][i], &out[1][i]);
    }
    sourceEndUs = NowUs();
    sourceCycle = start;
    return 0;
}

static void Classify(int kind, jack_nframes_t time, long delay) {
    if (kind != sinkState || (kind == EventFollows && delay != lastDelay)) {
        AddEvent(kind, time, delay);
        sinkState = kind;
    }
}

static int SinkProcess(jack_nframes_t frames, void* unused) {
    (void)unused;
    double begin = NowUs();
    // Only a cycle in which the source ran before, once the signal comes through.
    if (started && sourceCycle == jack_last_frame_time(sink) && begin >= sourceEndUs) {
        double through = begin - sourceEndUs;
        throughTotalUs += through;
        if (through > throughMaxUs) {
            throughMaxUs = through;
        }
        ++throughCycles;
    }
    jack_nframes_t start = jack_last_frame_time(sink);
    jack_nframes_t rate = jack_get_sample_rate(sink);
    const float* in[CHANNELS];
    for (int c = 0; c < CHANNELS; ++c) {
        in[c] = jack_port_get_buffer(sinkPorts[c], frames);
    }
    for (jack_nframes_t i = 0; i < frames; ++i) {
        jack_nframes_t now = start + i;
        jack_nframes_t n;
        const int decoded = Decode(in[0][i], in[1][i], &n) && (jack_nframes_t)(now - n) <= rate;
        // One frame of the signal is (0, 0) too: it counts as silence only where it is not the
        // frame that was due.
        if (in[0][i] == 0.0f && in[1][i] == 0.0f &&
            !(decoded && started && (long)(now - n) == lastDelay)) {
            ++silentFrames;
            if (started) {
                ++silentAfterStart;
            }
            Classify(EventSilent, now, 0);
        } else if (!decoded) {
            // Before the first frame of the signal, whatever the ports held.
            if (started) {
                ++wrongFrames;
                Classify(EventWrong, now, 0);
            }
        } else {
            long delay = (long)(now - n);
            if (!started) {
                started = 1;
                firstFollowed = now;
                atomic_store(&followed, 1);
                minDelay = maxDelay = delay;
            }
            if (delay < minDelay) minDelay = delay;
            if (delay > maxDelay) maxDelay = delay;
            if (delay == 0) {
                ++exactFrames;
            } else {
                ++lateFrames;
            }
            Classify(EventFollows, now, delay);
            lastDelay = delay;
        }
    }
    return 0;
}

static int OnXrun(void* unused) {
    (void)unused;
    atomic_fetch_add(&xruns, 1);
    return 0;
}

static int OnBufferSize(jack_nframes_t frames, void* unused) {
    (void)unused;
    // The first call comes with the activation, before any cycle.
    if (sink != NULL && started) {
        AddEvent(EventPeriod, jack_frame_time(sink), (long)frames);
    }
    return 0;
}

static int OnSampleRate(jack_nframes_t rate, void* unused) {
    (void)unused;
    if (sink != NULL && started) {
        AddEvent(EventRate, jack_frame_time(sink), (long)rate);
    }
    return 0;
}

static void OnShutdown(void* unused) {
    (void)unused;
    atomic_store(&serverGone, 1);
}

static void OnSignal(int number) {
    (void)number;
    atomic_store(&stopRequested, 1);
}

static jack_client_t* OpenClient(const char* name) {
    jack_status_t status;
    jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
    if (client == NULL) {
        fprintf(stderr, "jack_probe: no JACK server answers (status 0x%x)\n", (unsigned)status);
    }
    return client;
}

static int RegisterPorts(jack_client_t* client, jack_port_t** ports, const char* prefix,
                         unsigned long flags) {
    for (int c = 0; c < CHANNELS; ++c) {
        char name[32];
        snprintf(name, sizeof(name), "%s_%d", prefix, c + 1);
        ports[c] = jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, flags, 0);
        if (ports[c] == NULL) {
            fprintf(stderr, "jack_probe: the server refused the port %s\n", name);
            return 0;
        }
    }
    return 1;
}

// Connects the probe around the target whenever the target's ports are there and not yet
// connected (they are made anew by a reset that opens the target's client again).
static void ConnectAround(const char* target) {
    for (int c = 0; c < CHANNELS; ++c) {
        char targetIn[128], targetOut[128];
        snprintf(targetIn, sizeof(targetIn), "%s:in_%d", target, c + 1);
        snprintf(targetOut, sizeof(targetOut), "%s:out_%d", target, c + 1);
        if (jack_port_by_name(source, targetIn) != NULL &&
            !jack_port_connected_to(sourcePorts[c], targetIn)) {
            jack_connect(source, jack_port_name(sourcePorts[c]), targetIn);
        }
        if (jack_port_by_name(sink, targetOut) != NULL &&
            !jack_port_connected_to(sinkPorts[c], targetOut)) {
            jack_connect(sink, targetOut, jack_port_name(sinkPorts[c]));
        }
    }
}

static void SleepMs(int ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

static double Seconds(jack_nframes_t from, jack_nframes_t to, jack_nframes_t rate) {
    return (double)(long)(to - from) / rate;
}

// Whether event i comes within resume seconds after a change of the period or rate (or up to
// slack frames before it is told, on another thread).
static int NearChange(int i, int count, long slack, double resume, jack_nframes_t rate) {
    for (int j = 0; j < count; ++j) {
        long after = (long)(events[i].time - events[j].time);
        if ((events[j].kind == EventPeriod || events[j].kind == EventRate) && after >= -slack &&
            Seconds(events[j].time, events[i].time, rate) <= resume) {
            return 1;
        }
    }
    return 0;
}

struct LoopOptions {
    double forSeconds;
    const char* startedPath;
    int exact;
    double resume;
    double startWithin;
    const char* reportPath;
};

static int Loop(const char* target, double seconds, const struct LoopOptions* options) {
    const int exact = options->exact;
    const double resume = options->resume;
    const double startWithin = options->startWithin;
    const char* reportPath = options->reportPath;
    source = OpenClient("kelvan-probe-source");
    if (source == NULL) {
        return 2;
    }
    sink = OpenClient("kelvan-probe-sink");
    if (sink == NULL) {
        return 2;
    }
    if (!RegisterPorts(source, sourcePorts, "out", JackPortIsOutput) ||
        !RegisterPorts(sink, sinkPorts, "in", JackPortIsInput)) {
        return 2;
    }
    jack_set_process_callback(source, SourceProcess, NULL);
    jack_set_process_callback(sink, SinkProcess, NULL);
    jack_set_xrun_callback(source, OnXrun, NULL);
    jack_set_buffer_size_callback(sink, OnBufferSize, NULL);
    jack_set_sample_rate_callback(sink, OnSampleRate, NULL);
    jack_on_shutdown(source, OnShutdown, NULL);
    jack_on_shutdown(sink, OnShutdown, NULL);
    if (jack_activate(source) != 0 || jack_activate(sink) != 0) {
        fprintf(stderr, "jack_probe: the server did not take the probe in\n");
        return 2;
    }
    const jack_nframes_t rate = jack_get_sample_rate(sink);
    const jack_nframes_t begin = jack_frame_time(sink);
    double deadline = NowUs() + seconds * 1e6;
    int seenStart = 0;
    double loadTotal = 0;
    long loadSamples = 0;
    while (NowUs() < deadline && !atomic_load(&stopRequested) && !atomic_load(&serverGone)) {
        ConnectAround(target);
        SleepMs(50);
        if (seenStart) {
            loadTotal += jack_cpu_load(sink);
            ++loadSamples;
        }
        if (!seenStart && atomic_load(&followed)) {
            seenStart = 1;
            if (options->forSeconds > 0 && NowUs() + options->forSeconds * 1e6 < deadline) {
                deadline = NowUs() + options->forSeconds * 1e6;
            }
            if (options->startedPath != NULL) {
                FILE* mark = fopen(options->startedPath, "w");
                if (mark != NULL) {
                    fclose(mark);
                }
            }
        }
    }
    const int gone = atomic_load(&serverGone);
    const long xrunCount = atomic_load(&xruns);
    if (!gone) {
        jack_deactivate(sink);
        jack_deactivate(source);
    }
    const int count = atomic_load(&eventCount);
    FILE* report = stdout;
    FILE* file = reportPath != NULL ? fopen(reportPath, "w") : NULL;
    for (int pass = 0; pass < (file != NULL ? 2 : 1); ++pass) {
        report = pass == 0 ? stdout : file;
        fprintf(report, "target %s, rate %u Hz, period %u frames%s\n", target,
                (unsigned)jack_get_sample_rate(sink),
                (unsigned)jack_get_buffer_size(sink), gone ? ", the server went away" : "");
        if (started) {
            fprintf(report, "first frame through after %.3f s\n", Seconds(begin, firstFollowed, rate));
        } else {
            fprintf(report, "no frame came through\n");
        }
        fprintf(report, "frames: %lld exact (0 late), %lld late, %lld wrong, %lld silent (%lld after the first)\n",
                exactFrames, lateFrames, wrongFrames, silentFrames, silentAfterStart);
        fprintf(report, "latency: %ld to %ld frames\n", minDelay, maxDelay);
        fprintf(report, "xruns: %ld\n", xrunCount);
        if (loadSamples > 0) {
            fprintf(report, "dsp load: %.2f %% on average\n", loadTotal / loadSamples);
        }
        if (throughCycles > 0) {
            fprintf(report, "source to sink: %.1f us a cycle on average, %.1f us at most (%lld cycles)\n",
                    throughTotalUs / throughCycles, throughMaxUs, throughCycles);
        }
        for (int i = 0; i < count; ++i) {
            fprintf(report, "  at %.3f s: %s %ld\n", Seconds(begin, events[i].time, rate),
                    kEventNames[events[i].kind], events[i].value);
        }
    }
    if (file != NULL) {
        fclose(file);
    }

    int failed = 0;
    if (startWithin > 0 && (!started || Seconds(begin, firstFollowed, rate) > startWithin)) {
        printf("FAIL: no frame came through within %.1f s\n", startWithin);
        failed = 1;
    }
    if (exact || resume > 0) {
        if (!started) {
            printf("FAIL: no frame came through\n");
            failed = 1;
        }
        // While the server changes its period or rate it may run a cycle of the old order of
        // its clients, so a late stretch is part of the change there; outside a change, and at
        // the end, the output must be on time.
        if (wrongFrames > 0 || (exact && lateFrames > 0)) {
            printf("FAIL: %lld frames late, %lld wrong\n", lateFrames, wrongFrames);
            failed = 1;
        }
        if (!exact && started && lastDelay != 0) {
            printf("FAIL: the output ends %ld frames late\n", lastDelay);
            failed = 1;
        }
        if (exact && silentAfterStart > 0) {
            printf("FAIL: %lld silent frames after the first came through\n", silentAfterStart);
            failed = 1;
        }
        if (exact && xrunCount > 0) {
            printf("FAIL: %ld xruns\n", xrunCount);
            failed = 1;
        }
        if (resume > 0) {
            // Every pause must come with a change of the period or rate (the change is told on
            // another thread than the sink's, up to half a second after the pause began) and
            // end within resume seconds of it; the run must end with the audio following.
            const long slack = (long)(rate / 2);
            int pauseChange = -1;  // the change that the pause under way came with
            for (int i = 0; i < count; ++i) {
                if (events[i].kind == EventSilent && started &&
                    (long)(events[i].time - firstFollowed) > 0) {
                    pauseChange = -1;
                    for (int j = 0; j < count; ++j) {
                        long after = (long)(events[i].time - events[j].time);
                        if ((events[j].kind == EventPeriod || events[j].kind == EventRate) &&
                            after >= -slack && Seconds(events[j].time, events[i].time, rate) <= resume) {
                            pauseChange = j;
                        }
                    }
                    if (pauseChange < 0) {
                        printf("FAIL: a pause at %.3f s without a change of the period or rate\n",
                               Seconds(begin, events[i].time, rate));
                        failed = 1;
                    }
                } else if (events[i].kind == EventFollows && events[i].value != 0 &&
                           !NearChange(i, count, slack, resume, rate)) {
                    printf("FAIL: %ld frames late at %.3f s, away from any change\n",
                           events[i].value, Seconds(begin, events[i].time, rate));
                    failed = 1;
                }
                if (events[i].kind == EventFollows && pauseChange >= 0) {
                    double back = Seconds(events[pauseChange].time, events[i].time, rate);
                    if (back > resume) {
                        printf("FAIL: the audio came back %.3f s after the change\n", back);
                        failed = 1;
                    }
                    pauseChange = -1;
                }
            }
            if (sinkState != EventFollows && !gone) {
                printf("FAIL: the audio did not come back by the end\n");
                failed = 1;
            }
        }
    }
    jack_client_close(sink);
    jack_client_close(source);
    return failed;
}

static jack_port_t* passIn[CHANNELS];
static jack_port_t* passOut[CHANNELS];

static int PassProcess(jack_nframes_t frames, void* unused) {
    (void)unused;
    for (int c = 0; c < CHANNELS; ++c) {
        memcpy(jack_port_get_buffer(passOut[c], frames), jack_port_get_buffer(passIn[c], frames),
               frames * sizeof(float));
    }
    return 0;
}

static int PassThrough(const char* name, double seconds) {
    jack_client_t* client = OpenClient(name);
    if (client == NULL) {
        return 2;
    }
    if (!RegisterPorts(client, passIn, "in", JackPortIsInput) ||
        !RegisterPorts(client, passOut, "out", JackPortIsOutput)) {
        return 2;
    }
    jack_set_process_callback(client, PassProcess, NULL);
    jack_on_shutdown(client, OnShutdown, NULL);
    if (jack_activate(client) != 0) {
        return 2;
    }
    double deadline = NowUs() + seconds * 1e6;
    while (NowUs() < deadline && !atomic_load(&stopRequested) && !atomic_load(&serverGone)) {
        SleepMs(50);
    }
    jack_client_close(client);
    return 0;
}

// The latency of the first physical port of one direction, or -1 when there is none.
static long PhysicalLatency(jack_client_t* client, unsigned long direction,
                            jack_latency_callback_mode_t mode) {
    const char** ports = jack_get_ports(client, NULL, JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsPhysical | direction);
    long latency = -1;
    if (ports != NULL && ports[0] != NULL) {
        jack_latency_range_t range;
        jack_port_get_latency_range(jack_port_by_name(client, ports[0]), mode, &range);
        latency = (long)range.max;
    }
    jack_free(ports);
    return latency;
}

static int Server(void) {
    jack_status_t status;
    jack_client_t* client = jack_client_open("kelvan-run-check", JackNoStartServer, &status);
    if (client == NULL) {
        return 2;
    }
    printf("rate %u\n", (unsigned)jack_get_sample_rate(client));
    printf("period %u\n", (unsigned)jack_get_buffer_size(client));
    printf("capture %ld\n", PhysicalLatency(client, JackPortIsOutput, JackCaptureLatency));
    printf("playback %ld\n", PhysicalLatency(client, JackPortIsInput, JackPlaybackLatency));
    jack_client_close(client);
    return 0;
}

static int Usage(void) {
    fprintf(stderr, "usage: jack_probe loop TARGET SECONDS [--for S] [--started FILE] [--exact] "
                    "[--resume S] [--start-within S] [--report FILE]\n"
                    "       jack_probe passthrough NAME SECONDS\n"
                    "       jack_probe server\n");
    return 2;
}

int main(int argc, char** argv) {
    for (highInverse = 1; ((highInverse * kHighFactor) & 0xFFFF) != 1; highInverse += 2) {
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    if (argc == 2 && strcmp(argv[1], "server") == 0) {
        return Server();
    }
    if (argc >= 4 && strcmp(argv[1], "passthrough") == 0) {
        return PassThrough(argv[2], atof(argv[3]));
    }
    if (argc < 4 || strcmp(argv[1], "loop") != 0) {
        return Usage();
    }
    struct LoopOptions options = {0, NULL, 0, 0, 0, NULL};
    for (int i = 4; i < argc; ++i) {
        if (strcmp(argv[i], "--exact") == 0) {
            options.exact = 1;
        } else if (strcmp(argv[i], "--for") == 0 && i + 1 < argc) {
            options.forSeconds = atof(argv[++i]);
        } else if (strcmp(argv[i], "--started") == 0 && i + 1 < argc) {
            options.startedPath = argv[++i];
        } else if (strcmp(argv[i], "--resume") == 0 && i + 1 < argc) {
            options.resume = atof(argv[++i]);
        } else if (strcmp(argv[i], "--start-within") == 0 && i + 1 < argc) {
            options.startWithin = atof(argv[++i]);
        } else if (strcmp(argv[i], "--report") == 0 && i + 1 < argc) {
            options.reportPath = argv[++i];
        } else {
            return Usage();
        }
    }
    return Loop(argv[2], atof(argv[3]), &options);
}
