/*
 * Restarts the test program through the private-keyring script unless the environment variable
 * shows it already runs inside one. It rebuilds its own arguments from /proc/self/cmdline, puts
 * the resolved executable path in place of the first argument, and passes the script path followed
 * by these arguments to execv. It returns only when the re-execution failed or could not be
 * prepared.
 */
#include "support/secrets/PrivateKeyring.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace sonvela::test {

bool runInsidePrivateKeyring()
{
    if (std::getenv("SONVELA_PRIVATE_KEYRING") != nullptr)
        return true;
    // This program's own arguments, to hand them on unchanged.
    std::ifstream commandLine("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    // Splits on NUL bytes. A trailing NUL ends the loop without adding an empty argument; for
    // example, "a\0b\0" yields "a" and "b".
    for (size_t start = 0; start < raw.size();) {
        const size_t end = raw.find('\0', start);
        arguments.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    char executable[4096];
    // readlink does not write a terminating NUL, so one byte is kept free for it.
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0 || arguments.empty())
        return false;
    executable[length] = '\0';
    arguments[0] = executable;

    std::vector<char*> argv;
    std::string script = SONVELA_PRIVATE_KEYRING_SCRIPT;
    argv.push_back(script.data());
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // execv returns only on failure, so reaching the next line means the process was not replaced.
    execv(script.c_str(), argv.data());
    return false;
}

} // namespace sonvela::test
