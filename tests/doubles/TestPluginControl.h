#pragma once
// What a test and the test Winamp DSP plug-in share, the same way as the test driver: a named file
// mapping holding one TestPluginShared, named in the environment variable KELVAN_TEST_PLUGIN.
// Without it the plug-in behaves as TestPluginDefaults() says.

#include <windows.h>

const wchar_t* const kTestPluginMappingVariable = L"KELVAN_TEST_PLUGIN";
const int kTestPluginMaxCalls = 8192;

enum TestPluginBehaviour {
    TP_Identity = 0,     // leaves the block unchanged
    TP_SwapChannels = 1, // exchanges left and right
    TP_Invert = 2,       // negates every sample (-32768 stays -32768)
};

enum TestPluginCall { TP_getModule, TP_Init, TP_Config, TP_ModifySamples, TP_Quit };

struct TestPluginConfig {
    long behaviour;        // TestPluginBehaviour
    long answer;           // ModifySamples answers this when answerOverride is 1, else numsamples
    long answerOverride;
    long configModal;      // 1: Config opens a modal window (class "KelvanTestConfig") until closed
    long headerIsNull;     // 1: winampDSPGetHeader2 answers null
    long moduleIsNull;     // 1: getModule(0) answers null
};

struct TestPluginCallRecord {
    long call;  // TestPluginCall; getModule keeps its index in numsamples
    void* module;
    short* samples;
    long numsamples, bps, nch, srate;
    DWORD threadId;
};

struct TestPluginRecord {
    volatile long callCount;
    TestPluginCallRecord calls[kTestPluginMaxCalls];
    volatile long modifyCount;         // all ModifySamples calls
    volatile long modifyDuringConfig;  // ModifySamples calls while Config was running
    volatile long configRunning;       // 1 while Config is on the stack
    HWND configWindow;                 // the modal window of the running Config, or null
    HWND parentAtInit;                 // hwndParent as Init saw it
    HINSTANCE instanceAtInit;          // hDllInstance as Init saw it
    HINSTANCE ownModule;               // the plug-in's real module handle
    long parentValidAtQuit;            // IsWindow(hwndParent) when Quit ran
};

struct TestPluginShared {
    TestPluginConfig config;
    TestPluginRecord record;
};

// Identity, answers the frame count, Config returns at once (configModal 0).
void TestPluginDefaults(TestPluginConfig* config);
