#pragma once
// The list of installed ASIO drivers (HKEY_LOCAL_MACHINE\SOFTWARE\ASIO) and the one driver
// instance that the host has created from it. The first loadAsioDriver creates the list and
// stores it in asioDrivers; it then lives as long as the process.

#include "asio/IASIO.h"

// Why the last loadDriver answered as it did.
enum AsioLoadResult {
    AsioDriverLoaded,
    AsioDriverNotInstalled,  // no key of that name under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO
    AsioDriverNotCreated     // listed, but its class id is unreadable or COM could not create it
};

class AsioDrivers {
public:
    AsioDrivers();
    ~AsioDrivers();

    // Initialises COM on the calling thread, releases any current driver and creates the
    // installed driver whose key name equals name. Answers true when an instance was created.
    bool loadDriver(const char* name);

    // Releases the current driver's instance, if there is one, exactly once.
    void removeCurrentDriver();

    // Forgets the current driver without releasing it: it did not return from a call, and a
    // later loadDriver must not call it either.
    void abandonCurrentDriver() { current = nullptr; }

    IASIO* currentDriver() const { return current; }

    AsioLoadResult lastLoadResult() const { return loadResult; }
    // With AsioDriverNotCreated: the error that reading the class id or CoCreateInstance gave.
    HRESULT lastCreateError() const { return createError; }

private:
    IASIO* current;
    bool comInitialised;
    AsioLoadResult loadResult;
    HRESULT createError;

    AsioDrivers(const AsioDrivers&);
    AsioDrivers& operator=(const AsioDrivers&);
};

extern AsioDrivers* asioDrivers;

// Makes the installed driver of exactly that name the current driver. Creates asioDrivers on
// first use.
bool loadAsioDriver(char* name);
