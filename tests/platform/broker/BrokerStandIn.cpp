// A hostile or broken credential broker for the client's tests. It reads what to do from the file
// "behaviour" beside its own executable (it runs with an empty environment).

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string behaviour()
{
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
    path = path.substr(0, path.rfind('/')) + "/behaviour";
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word;
}

void writeAll(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t count = ::write(fd, text, left);
        if (count <= 0)
            return;
        text += count;
        left -= static_cast<size_t>(count);
    }
}

// Takes standard input to its end, as the real broker does before it answers: the client's write of what
// it hands over then always lands, whatever the stand-in answers and however late the client writes.
void takeInput()
{
    char ignored[4096];
    ssize_t count;
    while ((count = ::read(STDIN_FILENO, ignored, sizeof ignored)) > 0 || (count < 0 && errno == EINTR)) {
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string what = behaviour();
    // The behaviours that answer read what they were given first; those below that never end by themselves
    // ("hang", "linger") or that refuse the input leave it unread.
    if (what != "hang" && what != "linger" && what != "refuse-input" && what != "echo")
        takeInput();
    if (what == "mark") {
        std::string self(4096, '\0');
        const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
        self.resize(length > 0 ? static_cast<size_t>(length) : 0);
        std::ofstream(self.substr(0, self.rfind('/')) + "/ran") << "ran";
        return 0;
    }
    if (what == "environment") {
        // Reports its command line and environment.
        std::string report = std::to_string(argc) + (argc > 1 ? std::string(" ") + argv[1] : std::string()) + "\n";
        for (char** entry = environ; *entry != nullptr; ++entry)
            report += std::string(*entry) + "\n";
        writeAll(STDOUT_FILENO, report.c_str());
        return 0;
    }
    if (what == "echo") {
        // Sends standard input back on standard output.
        char buffer[4096];
        ssize_t count;
        while ((count = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0)
            (void)!::write(STDOUT_FILENO, buffer, static_cast<size_t>(count));
        return 0;
    }
    if (what == "flood") {
        // Megabytes on standard error, nothing on standard output, then a failure.
        static char block[65536];
        std::memset(block, 'x', sizeof block);
        for (int index = 0; index < 256; ++index)
            (void)!::write(STDERR_FILENO, block, sizeof block);
        return 3;
    }
    if (what == "hang") {
        // Tells the tests who it is (file "pid" beside it, written whole by a rename), then never ends.
        std::string self(4096, '\0');
        const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
        self.resize(length > 0 ? static_cast<size_t>(length) : 0);
        const std::string folder = self.substr(0, self.rfind('/'));
        const std::string written = folder + "/pid." + std::to_string(::getpid());
        std::ofstream(written) << ::getpid();
        std::rename(written.c_str(), (folder + "/pid").c_str());
        while (true)
            ::pause();
    }
    if (what == "linger") {
        // Closes both outputs but never exits.
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        while (true)
            ::pause();
    }
    if (what == "invalid-json") {
        writeAll(STDOUT_FILENO, "{\"appID\":\"1\",\"secretID\":\"2\"}");
        return 0;
    }
    if (what == "message") {
        writeAll(STDERR_FILENO, "  \t调用方不是正式安装的 Sonvela \n");
        return 3;
    }
    if (what == "silent-failure")
        return 3;
    if (what == "nothing-stored")
        return 10;
    if (what == "signal") {
        ::raise(SIGKILL);
        return 0;
    }
    if (what == "refuse-input") {
        // Closes standard input unread and waits to be ended: a client whose input is larger than the
        // socket takes at once can never finish writing it.
        ::close(STDIN_FILENO);
        while (true)
            ::pause();
    }
    writeAll(STDERR_FILENO, "unknown behaviour");
    return 99;
}
