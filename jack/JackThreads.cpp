#include "JackThreads.h"

#include <windows.h>

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include "JackApi.h"
#include "JackThreadEnd.h"

// Each JACK thread is a pair: the Wine thread that runs the library's function, and a plain
// thread, the stand-in, whose id the library gets. The library joins and cancels the stand-in:
// Wine joins its own threads itself when they end and frees their stacks, so a join of the
// library's on a Wine thread could read freed memory, and a cancellation would unwind through
// Wine's frames. A cancellation of the stand-in is passed on to the Wine thread, whose function
// then ends where it was entered; the stand-in ends once the Wine thread's function has ended,
// and the Wine thread ends (as Wine's) once the stand-in no longer needs it. The scheduling the
// library gives the stand-in (real-time, for its audio thread) is passed on too.

namespace {

const long kSchedulingLookNanoseconds = 100 * 1000 * 1000;

struct ThreadPair {
    void* (*routine)(void*);
    void* argument;
    pthread_t standIn;
    pthread_t wine;
    bool wineRuns;
    // The scheduling asked for at the creation, and the stand-in's as last passed on.
    int wanted;
    sched_param wantedScheduling;
    int policy;
    sched_param scheduling;
    sem_t wineStarted;  // the Wine thread has stored its id
    sem_t ended;        // its function has ended
    sem_t released;     // the stand-in no longer uses the Wine thread
};

void Deadline(timespec* when) {
    clock_gettime(CLOCK_REALTIME, when);
    when->tv_nsec += kSchedulingLookNanoseconds;
    if (when->tv_nsec >= 1000000000L) {
        when->tv_nsec -= 1000000000L;
        ++when->tv_sec;
    }
}

// The scheduling the library set on the stand-in since, on the Wine thread too.
void PassScheduling(ThreadPair* pair) {
    int policy;
    sched_param scheduling;
    if (pthread_getschedparam(pthread_self(), &policy, &scheduling) == 0 &&
        (policy != pair->policy || scheduling.sched_priority != pair->scheduling.sched_priority)) {
        pair->policy = policy;
        pair->scheduling = scheduling;
        pthread_setschedparam(pair->wine, policy, &scheduling);
    }
}

void CancelWineThread(void* context) {
    ThreadPair* pair = static_cast<ThreadPair*>(context);
    pthread_cancel(pair->wine);
    while (sem_wait(&pair->ended) != 0) {
    }
    sem_post(&pair->released);
}

void* RunStandIn(void* context) {
    ThreadPair* pair = static_cast<ThreadPair*>(context);
    while (sem_wait(&pair->wineStarted) != 0) {
    }
    if (!pair->wineRuns) {
        return nullptr;
    }
    pthread_cleanup_push(CancelWineThread, pair);
    for (;;) {
        timespec when;
        Deadline(&when);
        if (sem_timedwait(&pair->ended, &when) == 0) {
            break;
        }
        PassScheduling(pair);
    }
    pthread_cleanup_pop(0);
    sem_post(&pair->released);
    return nullptr;
}

void Free(ThreadPair* pair) {
    sem_destroy(&pair->wineStarted);
    sem_destroy(&pair->ended);
    sem_destroy(&pair->released);
    delete pair;
}

DWORD WINAPI RunWineThread(void* context) {
    ThreadPair* pair = static_cast<ThreadPair*>(context);
    pair->wine = pthread_self();
    if (pair->wanted != SCHED_OTHER) {
        pthread_setschedparam(pair->wine, pair->wanted, &pair->wantedScheduling);
    }
    pthread_getschedparam(pair->standIn, &pair->policy, &pair->scheduling);
    pair->wineRuns = true;
    sem_post(&pair->wineStarted);
    RunJackThreadFunction(pair->routine, pair->argument);
    sem_post(&pair->ended);
    while (sem_wait(&pair->released) != 0) {
    }
    Free(pair);
    return 0;
}

// The JACK library's thread creator. The attributes' scheduling (real-time, for the audio
// thread) is given to the Wine thread; the stand-in keeps the default.
int CreateJackThread(pthread_t* thread, const pthread_attr_t* attributes,
                     void* (*routine)(void*), void* argument) {
    ThreadPair* pair = new ThreadPair();
    pair->routine = routine;
    pair->argument = argument;
    pair->wineRuns = false;
    pair->wanted = SCHED_OTHER;
    if (attributes != nullptr) {
        pthread_attr_getschedpolicy(attributes, &pair->wanted);
        pthread_attr_getschedparam(attributes, &pair->wantedScheduling);
    }
    sem_init(&pair->wineStarted, 0, 0);
    sem_init(&pair->ended, 0, 0);
    sem_init(&pair->released, 0, 0);
    int created = pthread_create(&pair->standIn, nullptr, RunStandIn, pair);
    if (created != 0) {
        Free(pair);
        return created;
    }
    const pthread_t standIn = pair->standIn;
    HANDLE handle = CreateThread(nullptr, 0, RunWineThread, pair, 0, nullptr);
    if (handle == nullptr) {
        sem_post(&pair->wineStarted);  // the stand-in ends at once
        pthread_join(standIn, nullptr);
        Free(pair);
        return EAGAIN;
    }
    CloseHandle(handle);
    *thread = standIn;
    return 0;
}

}  // namespace

void UseWineThreadsForJack() { jack_set_thread_creator(CreateJackThread); }
