#pragma once
// Runs a JACK thread's function so that the thread's end by pthread_exit or pthread_cancel stops
// here instead of unwinding further (through Wine's frames). Written in C: it registers the
// C library's cancellation buffer itself, which the C++ form of the cleanup macros does not.

#ifdef __cplusplus
extern "C" {
#endif

// Answers once routine(argument) returned, or its thread was told to end; cancellation is then
// off for the rest of the thread's life.
// Thread: a JACK thread. Real time: no (only its start and end).
void RunJackThreadFunction(void* (*routine)(void*), void* argument);

#ifdef __cplusplus
}
#endif
