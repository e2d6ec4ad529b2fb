#pragma once

namespace sonvela {

// The process's settings for the upload of every connection it makes, installed once at start-up before
// anything connects: the platform's limit on the share of a connection's upload the kernel keeps unsent,
// its count of what the kernel holds of it, which the sends with a limit on it wait on, and its reading of
// the least round trip the kernel has measured on a connection; each given only a descriptor the kernel
// confirms as the connection's own.
class UploadSocketSettings {
public:
    static void install();
};

} // namespace sonvela
