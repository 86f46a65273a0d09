// PluginGuardRun and its exception handler (see PluginGuard.h), for 32-bit Windows.
//
// The registration record lives on PluginGuardCore's stack, directly below the three registers it
// saves, so that the handler finds everything it needs from the record's address alone:
//
//   [ebp + 24]  filter             argument (may be null: everything is taken)
//   [ebp + 20]  the plug-in's FPU state   argument (may be null: none is kept)
//   [ebp + 16]  exception          argument
//   [ebp + 12]  context            argument
//   [ebp +  8]  body               argument
//   [ebp +  4]  return address
//   [ebp +  0]  caller's ebp
//   [ebp -  4]  ebx, [ebp - 8] esi, [ebp - 12] edi
//   [ebp - 40]  the record: next, handler, code, x87 control word, MXCSR, two parameters
//
// The first two members of the record are what the system's dispatcher reads. The chain stays
// valid for the system's checks (SEHOP): the record is on this thread's stack, 4-byte aligned,
// below the record it points to, and its handler is in this image's code. The image carries no
// table of safe handlers (no load configuration); one that did would have to list the handler.

    .intel_syntax noprefix
    .text

#define RECORD_NEXT     0
#define RECORD_HANDLER  4
#define RECORD_CODE     8
#define RECORD_CONTROL  12
#define RECORD_MXCSR    16
#define RECORD_PARAM0   20
#define RECORD_PARAM1   24
#define RECORD_SIZE     28
// From the record up to PluginGuardCore's ebp: the record and the three saved registers.
#define RECORD_TO_EBP   (RECORD_SIZE + 12)

#define EXCEPTION_UNWINDING_FLAGS  6    // EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND
#define EXCEPTION_CONTINUE_SEARCH  1

// PluginFpuState
#define STATE_CONTROL  0
#define STATE_MXCSR    4
#define STATE_KEPT     8

// The three entries share PluginGuardCore's frame; each passes what it does not use as null.
// int __cdecl PluginGuardRun(PluginGuardBody body, void* context, PluginGuardException* exception)
    .globl _PluginGuardRun
    .def _PluginGuardRun; .scl 2; .type 32; .endef
_PluginGuardRun:
    push 0
    push 0
    push dword ptr [esp + 20]
    push dword ptr [esp + 20]
    push dword ptr [esp + 20]
    call PluginGuardCore
    add esp, 20
    ret

// int __cdecl PluginGuardRunKeeping(PluginGuardBody body, void* context,
//                                   PluginGuardException* exception, PluginFpuState* state)
    .globl _PluginGuardRunKeeping
    .def _PluginGuardRunKeeping; .scl 2; .type 32; .endef
_PluginGuardRunKeeping:
    push 0
    push dword ptr [esp + 20]
    push dword ptr [esp + 20]
    push dword ptr [esp + 20]
    push dword ptr [esp + 20]
    call PluginGuardCore
    add esp, 20
    ret

// int __cdecl PluginGuardRunFiltered(PluginGuardBody body, void* context,
//                                    PluginGuardException* exception, PluginGuardFilter filter)
    .globl _PluginGuardRunFiltered
    .def _PluginGuardRunFiltered; .scl 2; .type 32; .endef
_PluginGuardRunFiltered:
    push dword ptr [esp + 16]
    push 0
    push dword ptr [esp + 20]
    push dword ptr [esp + 20]
    push dword ptr [esp + 20]
    call PluginGuardCore
    add esp, 20
    ret

// int PluginGuardCore(body, context, exception, state, filter)
    .def PluginGuardCore; .scl 3; .type 32; .endef
PluginGuardCore:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    sub esp, RECORD_SIZE
    fnstcw word ptr [esp + RECORD_CONTROL]
    stmxcsr dword ptr [esp + RECORD_MXCSR]
    mov dword ptr [esp + RECORD_CODE], 0
    mov dword ptr [esp + RECORD_HANDLER], offset _PluginGuardHandler
    mov eax, dword ptr fs:[0]
    mov dword ptr [esp + RECORD_NEXT], eax
    mov dword ptr fs:[0], esp

    // The plug-in's own control words from its last call, when they differ from the caller's
    // (MXCSR's sticky flags aside). The caller's x87 flags are no concern of the plug-in's and
    // would be raised at its first waiting x87 instruction if its control word unmasked them.
    mov eax, dword ptr [ebp + 20]
    test eax, eax
    jz PluginGuardCall
    cmp dword ptr [eax + STATE_KEPT], 0
    je PluginGuardCall
    mov edx, dword ptr [eax + STATE_MXCSR]
    xor edx, dword ptr [esp + RECORD_MXCSR]
    test edx, 0xFFFFFFC0
    jnz PluginGuardLoadState
    mov dx, word ptr [eax + STATE_CONTROL]
    cmp dx, word ptr [esp + RECORD_CONTROL]
    je PluginGuardCall
PluginGuardLoadState:
    fnclex
    fldcw word ptr [eax + STATE_CONTROL]
    ldmxcsr dword ptr [eax + STATE_MXCSR]

PluginGuardCall:
    // The driver may call with any alignment; the body gets a 16-byte aligned stack.
    and esp, -16
    sub esp, 12
    push dword ptr [ebp + 12]
    call dword ptr [ebp + 8]

    // Most plug-ins leave both control words as they found them: reading them costs little,
    // loading them costs more than the rest of the guard, so they are loaded only when changed.
    // The sixteen bytes from esp up are this frame's own again. MXCSR's sticky exception flags
    // (bits 0 to 5) raise nothing and are left as the plug-in set them. What the plug-in left
    // is kept for its next call.
    lea ecx, [ebp - RECORD_TO_EBP]
    fnstcw word ptr [esp]
    stmxcsr dword ptr [esp + 4]
    mov edx, dword ptr [ebp + 20]
    test edx, edx
    jz PluginGuardCompare
    mov eax, dword ptr [esp + 4]
    mov dword ptr [edx + STATE_MXCSR], eax
    movzx eax, word ptr [esp]
    mov dword ptr [edx + STATE_CONTROL], eax
    mov dword ptr [edx + STATE_KEPT], 1
PluginGuardCompare:
    xor eax, eax
    mov edx, dword ptr [esp + 4]
    xor edx, dword ptr [ecx + RECORD_MXCSR]
    test edx, 0xFFFFFFC0
    jnz PluginGuardLeave
    mov dx, word ptr [esp]
    cmp dx, word ptr [ecx + RECORD_CONTROL]
    je PluginGuardUnlink

// eax holds the answer; ebp is PluginGuardCore's frame again on both paths. The plug-in may have
// left an x87 exception flagged and unmasked, which the next waiting x87 instruction (fldcw
// among them) would raise: fnclex drops the flags first.
PluginGuardLeave:
    lea ecx, [ebp - RECORD_TO_EBP]
    fnclex
    fldcw word ptr [ecx + RECORD_CONTROL]
    ldmxcsr dword ptr [ecx + RECORD_MXCSR]
PluginGuardUnlink:
    mov edx, dword ptr [ecx + RECORD_NEXT]
    mov dword ptr fs:[0], edx
    lea esp, [ebp - 12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

// EXCEPTION_DISPOSITION __cdecl PluginGuardHandler(EXCEPTION_RECORD* record, void* frame,
//                                                  CONTEXT* context, void* dispatcherContext)
// The dispatcher calls it for an exception that no handler of the plug-in took, and again with
// an unwinding flag while some other frame unwinds past it; the second kind it leaves alone.
    .def _PluginGuardHandler; .scl 3; .type 32; .endef
_PluginGuardHandler:
    mov eax, dword ptr [esp + 4]
    test dword ptr [eax + 4], EXCEPTION_UNWINDING_FLAGS
    jnz PluginGuardPass
    mov edx, dword ptr [esp + 8]

    // A filter decides first whether this exception is the guard's to take at all.
    mov ecx, dword ptr [edx + RECORD_TO_EBP + 24]
    test ecx, ecx
    jz PluginGuardTake
    push dword ptr [edx + RECORD_TO_EBP + 12]
    push eax
    call ecx
    add esp, 8
    test eax, eax
    jz PluginGuardPass
    mov eax, dword ptr [esp + 4]
    mov edx, dword ptr [esp + 8]
PluginGuardTake:
    mov ecx, dword ptr [eax]
    mov dword ptr [edx + RECORD_CODE], ecx
    xor ecx, ecx
    mov dword ptr [edx + RECORD_PARAM0], ecx
    mov dword ptr [edx + RECORD_PARAM1], ecx
    cmp dword ptr [eax + 16], 1
    jb PluginGuardParametersKept
    mov ecx, dword ptr [eax + 20]
    mov dword ptr [edx + RECORD_PARAM0], ecx
    cmp dword ptr [eax + 16], 2
    jb PluginGuardParametersKept
    mov ecx, dword ptr [eax + 24]
    mov dword ptr [edx + RECORD_PARAM1], ecx
PluginGuardParametersKept:

    // The plug-in's own unwind code runs next; give it sane floating-point state, since the
    // exception may have been one of its unmasked floating-point exceptions.
    fninit
    fldcw word ptr [edx + RECORD_CONTROL]
    ldmxcsr dword ptr [edx + RECORD_MXCSR]

    // Unwinds every frame that the plug-in registered below ours; afterwards fs:[0] is our
    // record. On x86 RtlUnwind returns here with only esp to be trusted, so the record's address
    // is kept on the stack across the call.
    push edx
    push 0
    push eax
    push 0
    push edx
    call _RtlUnwind@16
    pop edx

    // Back into PluginGuardCore's frame, as if the body had returned.
    lea ebp, [edx + RECORD_TO_EBP]
    mov esp, edx
    fninit
    mov ecx, dword ptr [ebp + 16]
    mov eax, dword ptr [edx + RECORD_CODE]
    mov dword ptr [ecx], eax
    mov eax, dword ptr [edx + RECORD_PARAM0]
    mov dword ptr [ecx + 4], eax
    mov eax, dword ptr [edx + RECORD_PARAM1]
    mov dword ptr [ecx + 8], eax
    mov eax, 1
    jmp PluginGuardLeave

PluginGuardPass:
    mov eax, EXCEPTION_CONTINUE_SEARCH
    ret

// int __cdecl PluginGuardIsActive(void)
// Walks this thread's exception chain for a record of the guard. A record outside the
// thread's stack (fs:[8] to fs:[4]) ends the walk: the chain is not to be trusted past it.
    .globl _PluginGuardIsActive
    .def _PluginGuardIsActive; .scl 2; .type 32; .endef
_PluginGuardIsActive:
    mov eax, dword ptr fs:[0]
PluginGuardIsActiveNext:
    cmp eax, dword ptr fs:[8]
    jb PluginGuardIsActiveNo
    cmp eax, dword ptr fs:[4]
    jae PluginGuardIsActiveNo
    cmp dword ptr [eax + RECORD_HANDLER], offset _PluginGuardHandler
    je PluginGuardIsActiveYes
    mov eax, dword ptr [eax + RECORD_NEXT]
    jmp PluginGuardIsActiveNext
PluginGuardIsActiveYes:
    mov eax, 1
    ret
PluginGuardIsActiveNo:
    xor eax, eax
    ret

// void* __cdecl PluginGuardInnermost(int* filtered)
// The innermost record of the guard on this thread's chain, or null; *filtered says whether that
// guard has a filter. The same walk as PluginGuardIsActive.
    .globl _PluginGuardInnermost
    .def _PluginGuardInnermost; .scl 2; .type 32; .endef
_PluginGuardInnermost:
    mov eax, dword ptr fs:[0]
PluginGuardInnermostNext:
    cmp eax, dword ptr fs:[8]
    jb PluginGuardInnermostNone
    cmp eax, dword ptr fs:[4]
    jae PluginGuardInnermostNone
    cmp dword ptr [eax + RECORD_HANDLER], offset _PluginGuardHandler
    je PluginGuardInnermostFound
    mov eax, dword ptr [eax + RECORD_NEXT]
    jmp PluginGuardInnermostNext
PluginGuardInnermostFound:
    mov edx, dword ptr [esp + 4]
    xor ecx, ecx
    cmp dword ptr [eax + RECORD_TO_EBP + 24], 0
    setne cl
    mov dword ptr [edx], ecx
    ret
PluginGuardInnermostNone:
    xor eax, eax
    ret
