#pragma once
// The rate the driver runs at, as the engine uses it. The engine asks for 44100 Hz, but many
// drivers stay at their device's rate (48000 Hz is common) and say so only when asked: the rate
// read back is the one the audio has, and the plug-in, the output time and the block period all
// follow it. Drivers misreport here too (0, negative, NaN, a figure no interface runs at).

// The rate the engine asks the driver for.
const double kAskedSampleRate = 44100.0;
// The rates the engine streams at, inclusive: from telephone audio to 8x 48 kHz.
const double kMinSampleRate = 8000.0;
const double kMaxSampleRate = 384000.0;
// The output time counts in units that every common rate (8000, 11025, 16000, 22050, 32000,
// 44100, 48000, 50000, 64000, 88200, 96000, 176400, 192000, 352800, 384000 Hz) divides into whole
// units per frame, so that it sums without drift over any run: 2^10 * 3^2 * 5^5 * 7^2 units a
// second (0.7 ns each; a long long holds 200 years of them).
const long long kStreamTimeUnitsPerSecond = 1411200000;

// Whether rate is one the engine streams at; NaN and the infinities are not.
bool SampleRateUsable(double rate);

// The rate in whole hertz, as the plug-in is told it; 0 for a rate that is not usable.
int PluginSampleRate(double rate);

// The output time that one frame at rate adds, in kStreamTimeUnitsPerSecond; 0 for a rate that is
// not usable.
long long StreamTimeUnitsPerFrame(double rate);
