#pragma once

#include <string>
#include <vector>

namespace sonvela::test {

// The shared libraries mapped into this process, and a way to keep one there. A library loaded at run time
// (a Qt plugin, the GL driver and what it needs) is unloaded again when its last user closes it: the GL
// driver goes when the display connection closes, as the application object goes. LeakSanitizer looks only
// at exit, and by then the driver's own state (a block it keeps in a global, made once when it is loaded)
// seems lost and its frames belong to no module. Kept mapped, the driver's globals are still scanned and its
// blocks are reachable, while a block that truly has no owner is reported with the module that made it.
class LoadedLibraries {
public:
    // The paths of the shared libraries mapped now (the program itself and the vDSO left out).
    static std::vector<std::string> paths();
    // Keeps the library behind `handle` (one dlopen gave) loaded until the process ends, whoever closes it
    // later; nothing for the program's own handle.
    static void keep(void* handle);
};

} // namespace sonvela::test
