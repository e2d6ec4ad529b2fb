#pragma once

#include <QtGlobal>

namespace sonvela {

// What a descriptor is, asked before a TCP request: on other descriptors the same request means something
// else or nothing.
class TcpDescriptor {
public:
    // Whether the descriptor is a TCP stream socket.
    static bool isStream(qintptr descriptor);
};

} // namespace sonvela
