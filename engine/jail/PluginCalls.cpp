#include "PluginCalls.h"

#include "PluginGuard.h"
#include "StackGuardPage.h"

namespace {

// Each call's arguments and answer travel through one of these to the body that the guard runs.

struct HeaderCall {
    winampDSPGetHeaderType getHeader;
    winampDSPHeader* header;
};

void __cdecl CallGetHeader(void* context) {
    HeaderCall* call = static_cast<HeaderCall*>(context);
    call->header = call->getHeader();
}

struct ModuleCall {
    winampDSPHeader* header;
    int index;
    winampDSPModule* module;
};

void __cdecl CallGetModule(void* context) {
    ModuleCall* call = static_cast<ModuleCall*>(context);
    call->module = call->header->getModule != nullptr ? call->header->getModule(call->index)
                                                      : nullptr;
}

struct InitCall {
    winampDSPModule* module;
    HWND parent;
    HINSTANCE instance;
    int answer;
};

void __cdecl CallInit(void* context) {
    InitCall* call = static_cast<InitCall*>(context);
    call->module->hwndParent = call->parent;
    call->module->hDllInstance = call->instance;
    call->answer = call->module->Init(call->module);
}

struct SamplesCall {
    winampDSPModule* module;
    short* samples;
    int frames;
    int srate;
    int answer;
};

void __cdecl CallModifySamples(void* context) {
    SamplesCall* call = static_cast<SamplesCall*>(context);
    call->answer = call->module->ModifySamples(call->module, call->samples, call->frames, 16, 2,
                                               call->srate);
}

void __cdecl CallConfig(void* context) {
    winampDSPModule* module = static_cast<winampDSPModule*>(context);
    module->Config(module);
}

void __cdecl CallQuit(void* context) {
    winampDSPModule* module = static_cast<winampDSPModule*>(context);
    module->Quit(module);
}

bool Run(PluginGuardBody body, void* context, PluginCall call, PluginFpuState* fpu,
         PluginFault* fault) {
    PluginGuardException exception;
    if (PluginGuardRunKeeping(body, context, &exception, fpu) == 0) {
        return true;
    }
    // The thread runs on (the driver's, the window's): its next overflow must be caught too.
    if (exception.code == EXCEPTION_STACK_OVERFLOW) {
        RestoreStackGuardPage();
    }
    fault->call = call;
    fault->exceptionCode = exception.code;
    const bool exit = exception.code == kPluginExitException;
    fault->exitCode = exit ? exception.parameters[0] : 0;
    fault->exitFunction = exit ? static_cast<ProcessExitFunction>(exception.parameters[1])
                               : ExitViaNone;
    return false;
}

}  // namespace

bool GuardedGetHeader(winampDSPGetHeaderType getHeader, winampDSPHeader** header,
                      PluginFpuState* fpu, PluginFault* fault) noexcept {
    HeaderCall call = {getHeader, nullptr};
    bool returned = Run(CallGetHeader, &call, PluginCallGetHeader, fpu, fault);
    *header = returned ? call.header : nullptr;
    return returned;
}

bool GuardedGetModule(winampDSPHeader* header, int index, winampDSPModule** module,
                      PluginFpuState* fpu, PluginFault* fault) noexcept {
    ModuleCall call = {header, index, nullptr};
    bool returned = Run(CallGetModule, &call, PluginCallGetModule, fpu, fault);
    *module = returned ? call.module : nullptr;
    return returned;
}

bool GuardedInit(winampDSPModule* module, HWND parent, HINSTANCE instance, int* answer,
                 PluginFpuState* fpu, PluginFault* fault) noexcept {
    InitCall call = {module, parent, instance, 0};
    bool returned = Run(CallInit, &call, PluginCallInit, fpu, fault);
    *answer = call.answer;
    return returned;
}

bool GuardedModifySamples(winampDSPModule* module, short* samples, int frames, int srate,
                          int* answer, PluginFpuState* fpu, PluginFault* fault) noexcept {
    SamplesCall call = {module, samples, frames, srate, 0};
    bool returned = Run(CallModifySamples, &call, PluginCallModifySamples, fpu, fault);
    *answer = call.answer;
    return returned;
}

bool GuardedConfig(winampDSPModule* module, PluginFpuState* fpu, PluginFault* fault) noexcept {
    return Run(CallConfig, module, PluginCallConfig, fpu, fault);
}

bool GuardedQuit(winampDSPModule* module, PluginFpuState* fpu, PluginFault* fault) noexcept {
    return Run(CallQuit, module, PluginCallQuit, fpu, fault);
}
