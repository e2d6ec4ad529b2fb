#include "support/gui/LoadedLibraries.h"

#include <dlfcn.h>
#include <link.h>

namespace sonvela::test {

std::vector<std::string> LoadedLibraries::paths()
{
    std::vector<std::string> found;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            // The program's own entry has an empty name; the vDSO's is not a file.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
                static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &found);
    return found;
}

void LoadedLibraries::keepUntilExit()
{
    for (const std::string& path : paths()) {
        // RTLD_NOLOAD: only a library already mapped is opened again, never loaded; RTLD_NODELETE marks it
        // to stay until the process ends. The handle is never closed, on purpose.
        (void)::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

} // namespace sonvela::test
