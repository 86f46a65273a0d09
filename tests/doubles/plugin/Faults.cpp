/*
 * Breaks the plug-in on request and handles the floating-point state it leaves behind. RaiseFault
 * maps a kind to one way of failing, and kinds without a case end in a write through null. The
 * other functions work directly on the x87 control word and MXCSR of the calling thread, so
 * setting and checking them has to happen on the same thread.
 */
#include "Faults.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "PluginShared.h"
#include "tests/doubles/TestPluginControl.h"

namespace {

// Volatile, so that the compiler cannot take the recursion for endless; reading page after the
// inner call keeps each frame of over 4 KB on the stack.
volatile bool deeper = true;

__attribute__((noinline)) int Recurse(int depth) {
    volatile char page[4096];
    page[0] = static_cast<char>(depth);
    return deeper ? Recurse(depth + 1) + page[0] : page[0];
}

}  // namespace

// Each fault is written out in assembly: the compiler drops a store through null or a division
// by zero that it can see.
void RaiseFault(long kind) {
    switch (kind) {
    case TP_IntegerDivideByZero:
        __asm__ __volatile__("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx"
                             :
                             :
                             : "eax", "ecx", "edx");
        break;
    case TP_IllegalInstruction:
        __asm__ __volatile__("ud2");
        break;
    case TP_PrivilegedInstruction:
        __asm__ __volatile__("hlt");
        break;
    case TP_UnmaskedFloatingPoint: {
        const unsigned short unmasked = 0x037B;  // the zero-divide exception unmasked
        // The stack holds 1 above 0, so this divides 1 by 0. The x87 reports an unmasked exception
        // only at the next waiting instruction, and fwait makes that happen here.
        __asm__ __volatile__("fnclex\n\tfldcw %0\n\tfldz\n\tfld1\n\tfdiv %%st(1), %%st\n\tfwait"
                             :
                             : "m"(unmasked));
        break;
    }
    case TP_UncaughtCppException:
        RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        break;
    case TP_GccCppThrow:
        throw std::runtime_error("the test plug-in throws");
    case TP_CallsExit:
        std::exit(3);
    case TP_CallsExitProcess:
        ExitProcess(4);
    case TP_CallsAbort:
        std::abort();
    case TP_CallsExitProcessByAddress: {
        // Past the program's redirection of the plug-in's imports.
        typedef void(WINAPI * ExitFunction)(UINT);
        ExitFunction exitProcess = reinterpret_cast<ExitFunction>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                   "ExitProcess")));
        exitProcess(5);
        break;
    }
    case TP_AsksQuestion:
        MessageBoxW(nullptr, L"Shall the test plug-in go on?", L"Test plug-in question",
                    MB_YESNO | MB_ICONQUESTION);
        return;
    case TP_StackOverflow:
        Recurse(0);
        break;
    case TP_Hangs:
        InterlockedIncrement(&PluginShared().record.hangsEntered);
        while (PluginShared().config.releaseHangs == 0) {
            Sleep(20);
        }
        return;
    default:
        break;
    }
    // Also reached when a case breaks out because its fault was continued past.
    __asm__ __volatile__("xorl %%eax, %%eax\n\tmovl $1, (%%eax)" : : : "eax", "memory");
}

void LeaveOddFpuState() {
    __asm__ __volatile__("fnclex\n\tfldcw %0\n\tldmxcsr %1"
                         :
                         : "m"(kTestPluginOddControlWord), "m"(kTestPluginOddMxcsr));
}

bool FpuStateIsOdd() {
    unsigned short controlWord = 0;
    unsigned long mxcsr = 0;
    __asm__ __volatile__("fnstcw %0\n\tstmxcsr %1" : "=m"(controlWord), "=m"(mxcsr));
    // The comparison covers the exception masks, precision and rounding of the control word, and
    // leaves out MXCSR's six lowest bits, the sticky flags that ordinary arithmetic sets.
    return (controlWord & 0x0F3F) == (kTestPluginOddControlWord & 0x0F3F) &&
           (mxcsr & 0xFFC0) == (kTestPluginOddMxcsr & 0xFFC0);
}

void FlushToZeroAtFirstBlock(long block, TestPluginRecord* record) {
    const unsigned long kFlushToZero = 0x8000;
    unsigned long mxcsr = 0;
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
    if (block == 0) {
        mxcsr |= kFlushToZero;
        __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr));
        return;
    }
    // Blocks count from 0, so block 9 is the tenth.
    if (block == 9) {
        record->mxcsrAtTenth = mxcsr;
    }
    if ((mxcsr & kFlushToZero) != 0) {
        InterlockedIncrement(&record->flushToZeroFound);
    }
}
