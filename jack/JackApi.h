#pragma once
// The JACK library's declarations as a Linux program sees them. Wine's compiler defines _WIN32,
// under which the JACK headers take the library for the Windows one and leave out what only the
// Linux one has (jack_set_thread_creator); the driver links with the Linux library.

#pragma push_macro("_WIN32")
#undef _WIN32
#include <jack/jack.h>
#include <jack/thread.h>
#pragma pop_macro("_WIN32")
