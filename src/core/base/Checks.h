#pragma once

#include <QtGlobal>

// Thread-affinity and invariant checks. Test builds define SONVELA_CHECKS, so the checks run in every
// test whatever the build type; elsewhere they compile to nothing (the condition is not evaluated).
#ifdef SONVELA_CHECKS
#define SONVELA_CHECK(condition, what)                                                                    \
    do {                                                                                                  \
        if (!(condition))                                                                                 \
            qFatal("check failed: %s (%s) at %s:%d", what, #condition, __FILE__, __LINE__);               \
    } while (false)
#else
#define SONVELA_CHECK(condition, what)                                                                    \
    do {                                                                                                  \
    } while (false)
#endif
