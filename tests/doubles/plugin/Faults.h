#pragma once
// The faults of a broken plug-in, and the floating-point state a careless one leaves behind.

// Raises the fault of that TestPluginFaultKind (an exception, a C++ throw, a call that ends the
// process); does not return, apart from TP_Hangs once the test releases it.
void RaiseFault(long kind);

// Leaves the x87 control word and MXCSR as kTestPluginOddControlWord and kTestPluginOddMxcsr say.
// No floating-point code may run after it in the plug-in.
void LeaveOddFpuState();

// Whether the x87 control word and MXCSR are both as LeaveOddFpuState leaves them.
bool FpuStateIsOdd();

struct TestPluginRecord;

// flushToZeroAtFirst: sets flush-to-zero at block 0; records what later blocks find.
void FlushToZeroAtFirstBlock(long block, TestPluginRecord* record);
