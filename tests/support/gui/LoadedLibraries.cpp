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

void LoadedLibraries::keep(void* handle)
{
    link_map* library = nullptr;
    if (handle == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &library) != 0 || library == nullptr
        || library->l_name == nullptr || library->l_name[0] == '\0')
        return;
    // RTLD_NOLOAD: the library is found among those mapped by the name it was loaded under, never loaded
    // again; RTLD_NODELETE marks it to stay until the process ends. The handle is never closed, on purpose.
    (void)::dlopen(library->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace sonvela::test
