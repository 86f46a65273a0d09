#include "JackThreadEnd.h"

#include <pthread.h>

void RunJackThreadFunction(void* (*routine)(void*), void* argument) {
    __pthread_unwind_buf_t unwind;
    if (__sigsetjmp_cancel(unwind.__cancel_jmp_buf, 0) == 0) {
        __pthread_register_cancel(&unwind);
        routine(argument);
    } else {
        // The unwinding of pthread_exit or of a cancellation came back here: the rest of the
        // thread runs in Wine, where no cancellation may land.
        int previous;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    }
    __pthread_unregister_cancel(&unwind);
}
