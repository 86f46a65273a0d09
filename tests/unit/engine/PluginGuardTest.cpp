// The guard itself, without driver or plug-in: bodies that fault the ways plug-ins do, on this
// thread and on threads of their own, called from stacks of every alignment; handlers of the
// "plug-in" that must come first; and the floating-point state the caller gets back.

#include <doctest/doctest.h>
#include <windows.h>

#include <string>

#include "engine/jail/PluginCalls.h"
#include "engine/jail/PluginGuard.h"

namespace {

// ---- what the caller can see of the thread's state ----------------------------------------

unsigned long ChainHead() {
    unsigned long head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetChainHead(unsigned long head) {
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// The exception chain as the system's checks want it: every record on this thread's stack,
// 4-byte aligned, each further up the stack than the one before, ending in the end marker.
bool ChainIsValid() {
    NT_TIB* tib = reinterpret_cast<NT_TIB*>(NtCurrentTeb());
    unsigned long limit = reinterpret_cast<unsigned long>(tib->StackLimit);
    unsigned long base = reinterpret_cast<unsigned long>(tib->StackBase);
    unsigned long record = ChainHead();
    unsigned long previous = 0;
    for (int steps = 0; steps < 1000; ++steps) {
        if (record == 0xFFFFFFFFul) {
            return true;
        }
        if (record < limit || record + 8 > base || (record & 3) != 0 || record <= previous) {
            return false;
        }
        previous = record;
        record = *reinterpret_cast<unsigned long*>(record);
    }
    return false;
}

struct FpuState {
    unsigned short controlWord;
    unsigned long mxcsr;
    unsigned short tagWord;  // 0xFFFF: every x87 register empty
};

FpuState ReadFpuState() {
    FpuState state = {};
    unsigned char environment[28];
    __asm__ __volatile__("fnstcw %0" : "=m"(state.controlWord));
    __asm__ __volatile__("stmxcsr %0" : "=m"(state.mxcsr));
    // fnstenv masks every x87 exception as a side effect; put the control word back.
    __asm__ __volatile__("fnstenv %0\n\tfldcw %1" : "=m"(environment) : "m"(state.controlWord));
    state.tagWord = static_cast<unsigned short>(environment[8] | (environment[9] << 8));
    return state;
}

// ---- bodies -------------------------------------------------------------------------------

struct BodyContext {
    volatile long reached;  // set by the body before it faults
};

void __cdecl Returns(void* context) {
    static_cast<BodyContext*>(context)->reached = 1;
}

void __cdecl WritesToNull(void* context) {
    static_cast<BodyContext*>(context)->reached = 1;
    // Written out: the compiler drops a store through null that it can see.
    __asm__ __volatile__("xorl %%eax, %%eax\n\tmovl $1, (%%eax)" : : : "eax", "memory");
}

void __cdecl IllegalInstruction(void* context) {
    static_cast<BodyContext*>(context)->reached = 1;
    __asm__ __volatile__("ud2");
}

void __cdecl DividesByZero(void* context) {
    static_cast<BodyContext*>(context)->reached = 1;
    __asm__ __volatile__("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx"
                         :
                         :
                         : "eax", "ecx", "edx");
}

void __cdecl PrivilegedInstruction(void* context) {
    static_cast<BodyContext*>(context)->reached = 1;
    __asm__ __volatile__("hlt");
}

// 1 / 0 on the x87 with the zero-divide exception unmasked; it is raised at the fwait.
void __cdecl X87DivideByZero(void* context) {
    static_cast<BodyContext*>(context)->reached = 1;
    const unsigned short unmasked = 0x037B;
    __asm__ __volatile__("fnclex\n\tfldcw %0\n\tfldz\n\tfld1\n\tfdiv %%st(1), %%st\n\tfwait"
                         :
                         : "m"(unmasked));
}

// 1 / 0 in SSE with the zero-divide exception unmasked.
void __cdecl SseDivideByZero(void* context) {
    static_cast<BodyContext*>(context)->reached = 1;
    const unsigned long unmasked = 0x1D80;
    __asm__ __volatile__(
        "ldmxcsr %0\n\tmovl $1, %%eax\n\tcvtsi2ss %%eax, %%xmm0\n\txorps %%xmm1, %%xmm1\n\t"
        "divss %%xmm1, %%xmm0"
        :
        : "m"(unmasked)
        : "eax");
}

// What a plug-in built with the other compiler raises for a C++ exception it does not catch.
void __cdecl CppException(void* context) {
    static_cast<BodyContext*>(context)->reached = 1;
    RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

volatile bool deeper = true;

__attribute__((noinline)) int Recurse(int depth) {
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    return deeper ? Recurse(depth + 1) + page[0] : page[0];
}

void __cdecl OverflowsStack(void* context) {
    static_cast<BodyContext*>(context)->reached = 1;
    Recurse(0);
}

struct FaultCase {
    const char* name;
    PluginGuardBody body;
    unsigned long code;  // 0: returns
    bool ownThreadOnly;  // leaves its thread unfit for more (no stack guard page left)
};

const FaultCase kFaultCases[] = {
    {"returns", Returns, 0, false},
    {"access violation", WritesToNull, EXCEPTION_ACCESS_VIOLATION, false},
    {"illegal instruction", IllegalInstruction, EXCEPTION_ILLEGAL_INSTRUCTION, false},
    {"integer divide by zero", DividesByZero, EXCEPTION_INT_DIVIDE_BY_ZERO, false},
    {"privileged instruction", PrivilegedInstruction, EXCEPTION_PRIV_INSTRUCTION, false},
    {"x87 divide by zero, unmasked", X87DivideByZero, EXCEPTION_FLT_DIVIDE_BY_ZERO, false},
    {"SSE divide by zero, unmasked", SseDivideByZero, 0xC00002B5ul, false},
    {"C++ exception", CppException, 0xE06D7363ul, false},
    {"stack overflow", OverflowsStack, EXCEPTION_STACK_OVERFLOW, true},
};

struct Outcome {
    int answer;
    unsigned long code;
    long reached;
    bool chainSame;
    bool chainValid;
    bool fpuSame;
};

Outcome RunCase(const FaultCase& c) {
    BodyContext context = {0};
    PluginGuardException caught = {0x12345678ul, {0, 0}};
    unsigned long chainBefore = ChainHead();
    FpuState before = ReadFpuState();
    Outcome outcome = {};
    outcome.answer = PluginGuardRun(c.body, &context, &caught);
    FpuState after = ReadFpuState();
    outcome.code = outcome.answer != 0 ? caught.code : 0;
    outcome.reached = context.reached;
    outcome.chainSame = ChainHead() == chainBefore;
    outcome.chainValid = ChainIsValid();
    outcome.fpuSame = after.controlWord == before.controlWord && after.mxcsr == before.mxcsr &&
                      after.tagWord == 0xFFFF;
    return outcome;
}

struct ThreadRun {
    const FaultCase* fault;
    Outcome outcome;
};

DWORD WINAPI RunCaseOnThread(void* parameter) {
    ThreadRun* run = static_cast<ThreadRun*>(parameter);
    run->outcome = RunCase(*run->fault);
    return 0;
}

void CheckOutcome(const FaultCase& c, const Outcome& outcome) {
    CHECK(outcome.answer == (c.code != 0 ? 1 : 0));
    CHECK(outcome.code == c.code);
    CHECK(outcome.reached == 1);
    CHECK(outcome.chainSame);
    CHECK(outcome.chainValid);
    CHECK(outcome.fpuSame);
}

}  // namespace

TEST_CASE("the guard catches what the plug-in leaves unhandled, on any thread") {
    for (const FaultCase& c : kFaultCases) {
        CAPTURE(std::string(c.name));
        if (!c.ownThreadOnly) {
            CAPTURE("this thread");
            CheckOutcome(c, RunCase(c));
        }
        // A thread with a small stack of its own, as a driver's thread may be.
        ThreadRun run = {&c, {}};
        HANDLE thread = CreateThread(nullptr, 256 * 1024, RunCaseOnThread, &run,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        REQUIRE(thread != nullptr);
        REQUIRE(WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0);
        DWORD exitCode = 1;
        GetExitCodeThread(thread, &exitCode);
        CloseHandle(thread);
        CAPTURE("own thread");
        CHECK(exitCode == 0);
        CheckOutcome(c, run.outcome);
    }
    // The process goes on with a usable chain after all of that.
    CHECK(ChainIsValid());
}

namespace {

// Calls PluginGuardRun with ebx, esi and edi holding known values and esp at a chosen distance
// from a 16-byte boundary at the call, and keeps what those registers hold afterwards. A wrong
// esp afterwards ends the test program at once.
struct RegisterCall {
    PluginGuardBody body;         // 0
    void* context;                // 4
    PluginGuardException* caught;  // 8
    unsigned long drop;           // 12: (16 - esp modulo 16 at the call) modulo 16
    int answer;                   // 16
    unsigned long ebx, esi, edi;  // 20, 24, 28
};

void CallWithKnownRegisters(RegisterCall* call) {
    __asm__ __volatile__(
        "movl %%esp, %%ecx\n\t"
        "andl $-16, %%esp\n\t"
        "subl $16, %%esp\n\t"
        "movl %%ecx, 12(%%esp)\n\t"
        "subl 12(%%eax), %%esp\n\t"
        "pushl %%eax\n\t"
        "movl $0x1B1B1B1B, %%ebx\n\t"
        "movl $0x5E5E5E5E, %%esi\n\t"
        "movl $0xD1D1D1D1, %%edi\n\t"
        "pushl 8(%%eax)\n\t"
        "pushl 4(%%eax)\n\t"
        "pushl 0(%%eax)\n\t"
        "call _PluginGuardRun\n\t"
        "addl $12, %%esp\n\t"
        "popl %%ecx\n\t"
        "movl %%eax, 16(%%ecx)\n\t"
        "movl %%ebx, 20(%%ecx)\n\t"
        "movl %%esi, 24(%%ecx)\n\t"
        "movl %%edi, 28(%%ecx)\n\t"
        "addl 12(%%ecx), %%esp\n\t"
        "movl 12(%%esp), %%esp"
        : "+a"(call)
        :
        : "ebx", "esi", "edi", "ecx", "edx", "memory", "cc");
}

}  // namespace

// The stack pointer a body sees on entry, before any code of its own moves it.
extern "C" {
unsigned long stackAtEntry = 0;
void __cdecl RecordEntryStack(void*);
}
__asm__(".text\n"
        ".globl _RecordEntryStack\n"
        "_RecordEntryStack:\n\t"
        "movl %esp, _stackAtEntry\n\t"
        "ret\n");

TEST_CASE("registers and stack come back as they were, from a stack of any alignment") {
    const PluginGuardBody bodies[] = {RecordEntryStack, WritesToNull};
    for (PluginGuardBody body : bodies) {
        for (unsigned long misalign = 0; misalign < 16; misalign += 4) {
            CAPTURE(misalign);
            CAPTURE(body == WritesToNull);
            BodyContext context = {0};
            PluginGuardException caught = {0, {0, 0}};
            RegisterCall call = {body, &context, &caught, (16 - misalign) % 16, -1, 0, 0, 0};
            stackAtEntry = 1;
            CallWithKnownRegisters(&call);
            CHECK(call.answer == (body == WritesToNull ? 1 : 0));
            CHECK(call.ebx == 0x1B1B1B1Bul);
            CHECK(call.esi == 0x5E5E5E5Eul);
            CHECK(call.edi == 0xD1D1D1D1ul);
            if (body == RecordEntryStack) {
                // The body is called like any function on a 16-byte aligned stack.
                CHECK((stackAtEntry + 4) % 16 == 0);
            }
            CHECK(ChainIsValid());
        }
    }
}

namespace {

// ---- a plug-in's own handler, registered below the guard as its own __try would be ---------

struct OwnHandlerLog {
    long handles;          // 1: takes the exception and lets execution continue
    long exceptionCalls;   // calls for the exception itself
    long unwindCalls;      // calls while the frame is unwound
    long order[4];         // 1: exception call, 2: unwind call, in the order they came
    long calls;
};

OwnHandlerLog ownLog;
const DWORD kOwnException = 0xE0001234;

EXCEPTION_DISPOSITION __cdecl OwnHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
    bool unwinding = (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0;
    if (ownLog.calls < 4) {
        ownLog.order[ownLog.calls] = unwinding ? 2 : 1;
    }
    ++ownLog.calls;
    if (unwinding) {
        ++ownLog.unwindCalls;
        return ExceptionContinueSearch;
    }
    ++ownLog.exceptionCalls;
    if (ownLog.handles && record->ExceptionCode == kOwnException) {
        return ExceptionContinueExecution;
    }
    return ExceptionContinueSearch;
}

struct OwnRecord {
    OwnRecord* next;
    void* handler;
};

// Registers OwnHandler, raises a continuable exception of its own, then (if still running)
// writes to null; takes its record off the chain only if it gets that far.
void __cdecl WithOwnHandler(void* context) {
    OwnRecord record = {reinterpret_cast<OwnRecord*>(ChainHead()),
                        reinterpret_cast<void*>(OwnHandler)};
    SetChainHead(reinterpret_cast<unsigned long>(&record));
    RaiseException(kOwnException, 0, 0, nullptr);
    static_cast<BodyContext*>(context)->reached = 1;
    if (!ownLog.handles) {
        WritesToNull(context);
    }
    SetChainHead(reinterpret_cast<unsigned long>(record.next));
}

void __cdecl GuardsAFaultInside(void* context) {
    BodyContext inner = {0};
    PluginGuardException caught = {0, {0, 0}};
    static_cast<BodyContext*>(context)->reached =
        PluginGuardRun(WritesToNull, &inner, &caught) == 1 &&
                caught.code == EXCEPTION_ACCESS_VIOLATION
            ? 1
            : 2;
}

}  // namespace

TEST_CASE("the plug-in's own handlers see an exception first; the guard takes only the rest") {
    SUBCASE("a handler of its own takes its own exception: no fault") {
        ownLog = OwnHandlerLog();
        ownLog.handles = 1;
        BodyContext context = {0};
        PluginGuardException caught = {0, {0, 0}};
        CHECK(PluginGuardRun(WithOwnHandler, &context, &caught) == 0);
        CHECK(context.reached == 1);
        CHECK(ownLog.exceptionCalls == 1);
        CHECK(ownLog.unwindCalls == 0);
    }
    SUBCASE("a handler that declines: the guard catches, and the plug-in's frame is unwound") {
        ownLog = OwnHandlerLog();
        ownLog.handles = 0;
        BodyContext context = {0};
        PluginGuardException caught = {0, {0, 0}};
        CHECK(PluginGuardRun(WithOwnHandler, &context, &caught) == 1);
        CHECK(caught.code == kOwnException);
        CHECK(context.reached == 0);
        // Asked about the exception before the guard took it, then unwound.
        CHECK(ownLog.calls == 2);
        CHECK(ownLog.order[0] == 1);
        CHECK(ownLog.order[1] == 2);
    }
    SUBCASE("a guard inside a guard: the inner one catches, the outer call returns") {
        BodyContext context = {0};
        PluginGuardException caught = {0, {0, 0}};
        CHECK(PluginGuardRun(GuardsAFaultInside, &context, &caught) == 0);
        CHECK(context.reached == 1);
    }
    CHECK(ChainIsValid());
}

namespace {

// What a plug-in may leave behind: rounding up, 24-bit precision and every exception unmasked on
// the x87; rounding up, flush-to-zero, denormals-are-zero and every exception unmasked in SSE.
const unsigned short kOddControlWord = 0x0840;
const unsigned long kOddMxcsr = 0xC040;

void LeaveOddFpuState() {
    __asm__ __volatile__("fnclex\n\tfldcw %0\n\tldmxcsr %1"
                         :
                         : "m"(kOddControlWord), "m"(kOddMxcsr));
}

void __cdecl ChangesFpuState(void* context) {
    static_cast<BodyContext*>(context)->reached = 1;
    LeaveOddFpuState();
}

void __cdecl ChangesFpuStateThenFaults(void* context) {
    LeaveOddFpuState();
    WritesToNull(context);
}

// Three values left on the x87 stack: code after the call would find it full sooner.
void __cdecl FillsX87StackThenFaults(void* context) {
    __asm__ __volatile__("fld1\n\tfld1\n\tfld1");
    WritesToNull(context);
}

// A zero-divide flagged while masked, then unmasked: the next waiting x87 instruction raises it.
void __cdecl LeavesPendingX87Exception(void* context) {
    static_cast<BodyContext*>(context)->reached = 1;
    const unsigned short unmasked = 0x037B;
    __asm__ __volatile__("fldz\n\tfld1\n\tfdiv %%st(1), %%st\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
                         "fldcw %0"
                         :
                         : "m"(unmasked));
}

}  // namespace

TEST_CASE("the caller gets back the floating-point state it had, whatever the plug-in left") {
    const FaultCase cases[] = {
        {"changes the control word and MXCSR", ChangesFpuState, 0, false},
        {"changes them, then faults", ChangesFpuStateThenFaults, EXCEPTION_ACCESS_VIOLATION,
         false},
        {"fills the x87 stack, then faults", FillsX87StackThenFaults, EXCEPTION_ACCESS_VIOLATION,
         false},
        {"leaves an unmasked x87 exception pending", LeavesPendingX87Exception, 0, false},
    };
    for (const FaultCase& c : cases) {
        CAPTURE(std::string(c.name));
        Outcome outcome = RunCase(c);
        CHECK(outcome.answer == (c.code != 0 ? 1 : 0));
        CHECK(outcome.code == c.code);
        CHECK(outcome.fpuSame);
        CHECK(outcome.chainSame);
        // Double arithmetic that rounding and precision would change: 1 + 2^-40 is exact in 53
        // bits, rounds to 1 in 24 bits, and 1/3 rounds differently upward.
        volatile double one = 1.0, tiny = 1.0 / 1099511627776.0, three = 3.0;
        volatile double sum = one + tiny;
        volatile double third = one / three;
        CHECK(sum - one == tiny);
        CHECK(third == 1.0 / 3.0);
    }
}

namespace {

// ---- the plug-in's own floating-point state, kept from one call to the next ---------------

const unsigned long kFlushToZero = 0x8000;
const unsigned short kX87PrecisionMask = 0x0300;  // 00: 24-bit precision

struct KeptStateLog {
    long calls;
    long flushToZeroFound;     // calls after the first that found flush-to-zero set
    long precisionFound;       // ... and the x87 at 24-bit precision
    unsigned long mxcsrAtFirst;
    unsigned short controlAtFirst;
};
KeptStateLog keptLog;

// Sets flush-to-zero and 24-bit precision at its first call only, as plug-ins that want them
// do, and looks at every later call whether they are still set.
void __cdecl SetsFlushToZeroOnce(void*) {
    unsigned long mxcsr;
    unsigned short control;
    __asm__ __volatile__("stmxcsr %0\n\tfnstcw %1" : "=m"(mxcsr), "=m"(control));
    if (keptLog.calls++ == 0) {
        keptLog.mxcsrAtFirst = mxcsr;
        keptLog.controlAtFirst = control;
        mxcsr |= kFlushToZero;
        control = static_cast<unsigned short>(control & ~kX87PrecisionMask);
        __asm__ __volatile__("ldmxcsr %0\n\tfldcw %1" : : "m"(mxcsr), "m"(control));
        return;
    }
    keptLog.flushToZeroFound += (mxcsr & kFlushToZero) != 0 ? 1 : 0;
    keptLog.precisionFound += (control & kX87PrecisionMask) == 0 ? 1 : 0;
}

int __cdecl OverflowingModifySamples(winampDSPModule*, short*, int, int, int, int) {
    return Recurse(0);
}

struct OverflowRun {
    int overflows;  // calls to make
    int caught;     // calls that came back with the overflow as their fault
};

DWORD WINAPI OverflowRepeatedly(void* parameter) {
    OverflowRun* run = static_cast<OverflowRun*>(parameter);
    char description[] = "overflows";
    winampDSPModule module = {description, nullptr, nullptr, nullptr, nullptr,
                              OverflowingModifySamples, nullptr, nullptr};
    PluginFpuState fpu = {};
    short block[4] = {};
    for (int i = 0; i < run->overflows; ++i) {
        int answer = 0;
        PluginFault fault = {};
        if (!GuardedModifySamples(&module, block, 2, 44100, &answer, &fpu, &fault) &&
            fault.exceptionCode == EXCEPTION_STACK_OVERFLOW) {
            ++run->caught;
        }
    }
    return 0;
}

}  // namespace

TEST_CASE("the plug-in finds at each call the floating-point state it left at the one before") {
    keptLog = KeptStateLog();
    PluginFpuState state = {};
    const FpuState before = ReadFpuState();
    for (int call = 0; call < 10; ++call) {
        CAPTURE(call);
        PluginGuardException caught = {};
        CHECK(PluginGuardRunKeeping(SetsFlushToZeroOnce, nullptr, &caught, &state) == 0);
        // The caller has its own back after every call.
        const FpuState after = ReadFpuState();
        CHECK(after.controlWord == before.controlWord);
        CHECK(after.mxcsr == before.mxcsr);
    }
    CHECK(keptLog.calls == 10);
    // Its first call started from the caller's state; nothing was set for it.
    CHECK(keptLog.mxcsrAtFirst == before.mxcsr);
    CHECK(keptLog.controlAtFirst == before.controlWord);
    // Set at the first call, found at the tenth.
    CHECK(keptLog.flushToZeroFound == 9);
    CHECK(keptLog.precisionFound == 9);
    CHECK((state.mxcsr & kFlushToZero) != 0);

    // A fault leaves the kept state as the last call that returned left it.
    const PluginFpuState kept = state;
    BodyContext context = {0};
    PluginGuardException caught = {};
    CHECK(PluginGuardRunKeeping(ChangesFpuStateThenFaults, &context, &caught, &state) == 1);
    CHECK(state.mxcsr == kept.mxcsr);
    CHECK(state.controlWord == kept.controlWord);
    CHECK(ReadFpuState().mxcsr == before.mxcsr);
}

TEST_CASE("a stack overflow in a call: the thread gets its guard page back, and the next is caught") {
    // On a thread with a small stack of its own, as a driver's thread may be, and on this one.
    OverflowRun run = {3, 0};
    HANDLE thread = CreateThread(nullptr, 256 * 1024, OverflowRepeatedly, &run,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    REQUIRE(thread != nullptr);
    REQUIRE(WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    CHECK(exitCode == 0);
    CHECK(run.caught == 3);

    OverflowRun here = {2, 0};
    OverflowRepeatedly(&here);
    CHECK(here.caught == 2);
    CHECK(ChainIsValid());
}
