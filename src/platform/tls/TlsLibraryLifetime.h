#pragma once

namespace sonvela {

// OpenSSL, which Qt's TLS backend loads, keeps its shared state until the process ends: its own clean-up
// at exit is turned off. Qt's network threads (a QNetworkAccessManager's among them) are not joined: their
// wait() returns before the thread's thread-local destructors run, and OpenSSL's per-thread state is freed
// by one of those. A thread that used TLS can therefore still be ending while `main` returns, and OpenSSL's
// exit handler would free the state that thread's destructor then uses. What the process holds at exit the
// system takes back with it.
class TlsLibraryLifetime {
public:
    // Call first thing in main, before anything uses TLS: the first initialisation decides whether the
    // exit handler is registered.
    static void install();
};

} // namespace sonvela
