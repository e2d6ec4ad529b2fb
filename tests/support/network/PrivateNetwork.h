#pragma once

#include <QString>

namespace sonvela::test {

// The test program's own network namespace: a program that emulates links moves itself out of the host's
// network before main, while it has one thread only, so that every thread it starts later (Qt's, the
// servers') is inside too and nothing it sets up can touch the host's own network. Its loopback is up.
// Call enterBeforeMain() from a namespace-scope initializer of the program:
//   const bool kOwnNetwork = PrivateNetwork::enterBeforeMain();
class PrivateNetwork {
public:
    // Leaves the host's network for a new namespace, once; true when the program is in its own.
    static bool enterBeforeMain();
    static bool entered();
    // Why the program has no network of its own (not root, unshare refused, ...); empty when it has.
    static QString unavailableReason();
    // A descriptor of the program's own namespace (for setns), -1 when it has none.
    static int namespaceDescriptor();
    // The congestion control the program's connections get (the namespace's default, as the host's);
    // "unknown" when it cannot be read.
    static QString congestionControl();
};

} // namespace sonvela::test
