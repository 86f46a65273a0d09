#pragma once
// The threads the JACK library starts for the driver (the one that runs the process callback
// among them) are made as Wine threads, so that the host's Windows code may run on them: a thread
// that Wine did not create has no Windows thread environment, and the first Windows call on it
// crashes.
//
// The library joins and cancels the threads it made, which must not reach a Wine thread (see
// JackThreads.cpp): it gets the id of a plain stand-in thread instead. The library's thread
// function, ended by pthread_exit or a cancellation, stops where it was entered
// (JackThreadEnd.h), and the Wine thread ends as a Windows thread does.

// Makes the JACK library start its threads through CreateJackThread, from now on, for every
// client the process opens.
// Thread: host. Real time: no.
void UseWineThreadsForJack();
