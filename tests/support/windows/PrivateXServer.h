#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sonvela::test {

// An Xvfb of the test program's own, for the cases that change what every client of a display shares (its
// keyboard map): started before the application object connects (from a static initialiser), it takes a
// free display number itself and reports it once it accepts connections (-displayfd), within 30 s; its
// name goes into DISPLAY, so the application and every process the test starts use it (when it does not
// come up, DISPLAY is unset: the program never reaches the display it was started on). It never resets
// when its last client leaves (-noreset), which would refuse a client connecting meanwhile. Stopped by its
// process id when the program ends (asked, killed after five seconds, waited for), and killed with the
// program should that die first.
class PrivateXServer {
public:
    PrivateXServer()
    {
        // Never the display the program was started on, whatever fails below.
        ::unsetenv("DISPLAY");
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            m_error = "no pipe";
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::fcntl(report[1], F_SETFD, 0);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            const std::string descriptor = std::to_string(report[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", descriptor.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(report[1]);
        if (m_pid < 0) {
            ::close(report[0]);
            m_error = "fork failed";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string number;
        // The number is complete once its line ends.
        while (number.empty() || number.back() != '\n') {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd wait {report[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wait, 1, int(left.count())) <= 0)
                break;
            char buffer[16];
            const ssize_t got = ::read(report[0], buffer, sizeof buffer);
            if (got <= 0 || number.size() > 16)
                break;
            number.append(buffer, size_t(got));
        }
        ::close(report[0]);
        if (number.empty() || number.back() != '\n') {
            m_error = "Xvfb reported no display within 30 s";
            return;
        }
        number.pop_back();
        const std::string name = ":" + number;
        // It answers a client before it counts as up.
        while (std::chrono::steady_clock::now() < deadline) {
            xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
            const bool answered = !xcb_connection_has_error(connection);
            xcb_disconnect(connection);
            if (answered) {
                m_name = name;
                ::setenv("DISPLAY", m_name.c_str(), 1);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        m_error = "Xvfb on " + name + " did not answer within 30 s";
    }

    ~PrivateXServer()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // The display's name (":N"), empty when it did not come up.
    const std::string& name() const { return m_name; }
    // Why it did not come up.
    const std::string& error() const { return m_error; }

private:
    pid_t m_pid = -1;
    std::string m_name;
    std::string m_error;
};

} // namespace sonvela::test
