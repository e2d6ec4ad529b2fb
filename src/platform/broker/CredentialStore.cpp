#include "platform/broker/CredentialStore.h"

#include "platform/broker/PinnedBrokerDigest.h"
#include "platform/files/SecureFileOpener.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <stop_token>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sonvela {

namespace {

const QString kPathUnsafe = QStringLiteral("凭证代理安装路径异常");
const QString kRequirementInvalid = QStringLiteral("凭证代理签名要求无效");
const QString kNotInstalled = QStringLiteral("凭证代理未安装或签名无效");
const QString kInputFailed = QStringLiteral("向凭证代理传递数据失败");
const QString kAbnormalEnd = QStringLiteral("凭证代理异常结束");

class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return m_fd; }
    bool reset()
    {
        const bool closed = m_fd < 0 || ::close(m_fd) == 0;
        m_fd = -1;
        return closed;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// How long a broker asked to end with a signal other than SIGKILL gets before it is killed.
constexpr std::chrono::milliseconds kTerminationGrace { 1000 };

// Ends a broker the client gives up on and reaps it: asked with `signal`, killed when it is still there
// after a short grace.
void terminate(pid_t pid, int signal)
{
    int status = 0;
    ::kill(pid, signal);
    if (signal != SIGKILL) {
        const auto until = std::chrono::steady_clock::now() + kTerminationGrace;
        while (std::chrono::steady_clock::now() < until) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid || (done < 0 && errno != EINTR))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(pid, SIGKILL);
    }
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A started broker, killed and reaped on every way out of the call that has not reaped it yet.
class BrokerProcess {
public:
    explicit BrokerProcess(pid_t pid)
        : m_pid(pid)
    {
    }
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;
    ~BrokerProcess()
    {
        if (m_pid > 0)
            terminate(m_pid, SIGKILL);
    }
    void end(int signal)
    {
        terminate(m_pid, signal);
        m_pid = -1;
    }
    void reaped() { m_pid = -1; }

private:
    pid_t m_pid;
};

// In the child between fork and exec (async-signal-safe calls only): closes [first, last], one by one
// below fallbackLimit where the kernel has no close_range.
void closeRange(unsigned first, unsigned last, unsigned fallbackLimit)
{
    if (first > last || ::close_range(first, last, 0) == 0)
        return;
    for (unsigned fd = first; fd <= last && fd < fallbackLimit; ++fd)
        ::close(static_cast<int>(fd));
}

// In the child: closes every descriptor above standard error but keepA and keepB, whatever the rest of
// the process (Qt, the libraries, other threads) opened without close-on-exec.
void closeInheritedDescriptors(int keepA, int keepB, unsigned fallbackLimit)
{
    const unsigned low = static_cast<unsigned>(std::min(keepA, keepB));
    const unsigned high = static_cast<unsigned>(std::max(keepA, keepB));
    unsigned from = STDERR_FILENO + 1;
    for (const unsigned keep : { low, high }) {
        if (keep < from)
            continue;
        closeRange(from, keep - 1, fallbackLimit);
        from = keep + 1;
    }
    closeRange(from, ~0U, fallbackLimit);
}

QString trimmedUtf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).trimmed();
}

} // namespace

CredentialStore::Options CredentialStore::defaultOptions()
{
    Options options;
    options.folder = folder();
    options.expectedDigest = QByteArray(kPinnedBrokerDigest);
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus.isEmpty())
        options.sessionBusAddress = bus;
    return options;
}

QString CredentialStore::folder()
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/sonvela-libexec"));
}

QString CredentialStore::executable(const QString& folder)
{
    return folder + QStringLiteral("/sonvela-credential-broker");
}

CredentialStore::Invocation CredentialStore::invoke(const QString& command, const std::optional<QByteArray>& input, const Options& options)
{
    // The location, then the pinned digest, then the file and its digest.
    SecureFileOpener::Result opened = SecureFileOpener::open(executable(options.folder), SecureFileOpener::Access::trusted);
    if (opened.outcome() == SecureFileOpener::Outcome::symbolicLink)
        throw CredentialError::message(kPathUnsafe);
    static const QRegularExpression digestForm(QStringLiteral("^[0-9a-f]{64}$"));
    if (!digestForm.match(QString::fromLatin1(options.expectedDigest)).hasMatch())
        throw CredentialError::message(kRequirementInvalid);
    if (opened.outcome() != SecureFileOpener::Outcome::opened)
        throw CredentialError::message(kNotInstalled);
    QByteArray content;
    if (!SecureFileOpener::readAll(opened.fd(), content)
        || QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() != options.expectedDigest)
        throw CredentialError::message(kNotInstalled);
    content.clear();

    // Standard input is a socket pair, so a broker that stops reading makes the write fail with EPIPE
    // instead of raising SIGPIPE in this process.
    int inputPair[2];
    int outputPipe[2];
    int errorPipe[2];
    int execPipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputPair) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    Descriptor inputParent(inputPair[0]), inputChild(inputPair[1]);
    if (::pipe2(outputPipe, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    Descriptor outputRead(outputPipe[0]), outputWrite(outputPipe[1]);
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    Descriptor errorRead(errorPipe[0]), errorWrite(errorPipe[1]);
    // Carries errno from the child when the exec fails; closed by a successful exec.
    if (::pipe2(execPipe, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    Descriptor execRead(execPipe[0]), execWrite(execPipe[1]);
    // Readable once the call is given up.
    Descriptor givenUp(options.giveUp.stop_possible() ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1);
    if (options.giveUp.stop_possible() && givenUp.get() < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    const auto signalGiveUp = [fd = givenUp.get()] {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    };
    // Declared after the descriptor it writes to, so that it goes first (waiting for a run in progress).
    std::optional<std::stop_callback<decltype(signalGiveUp)>> onGiveUp;
    if (givenUp.get() >= 0)
        onGiveUp.emplace(options.giveUp, signalGiveUp);
    if (options.giveUp.stop_requested())
        throw CredentialError::message(kAbnormalEnd);

    // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
    const QByteArray name = QByteArrayLiteral("SonvelaCredentialBroker");
    const QByteArray word = command.toUtf8();
    std::vector<char*> argv = { const_cast<char*>(name.constData()), const_cast<char*>(word.constData()), nullptr };
    QByteArray busEntry;
    std::vector<char*> envp;
    if (options.sessionBusAddress) {
        busEntry = QByteArrayLiteral("DBUS_SESSION_BUS_ADDRESS=") + *options.sessionBusAddress;
        envp.push_back(busEntry.data());
    }
    envp.push_back(nullptr);
    const int executableFD = opened.fd();
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    const unsigned descriptorLimit = openMax > 0 ? static_cast<unsigned>(std::min<long>(openMax, 1 << 20)) : 1024u;
    const pid_t parent = ::getpid();

    // The broker gets SIGKILL when the thread that forks it ends, which is this thread, not the
    // process: this thread does not leave this call before the broker has been reaped (BrokerProcess
    // below), and it ends at the latest with the process, so the broker cannot outlive either.
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        const int prctlFailed = ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ? errno : 0;
        // This process may have ended between the fork and the line above: nothing would signal it.
        if (::getppid() != parent)
            ::_exit(127);
        if (prctlFailed != 0) {
            (void)!::write(execWrite.get(), &prctlFailed, sizeof prctlFailed);
            ::_exit(127);
        }
        ::dup2(inputChild.get(), STDIN_FILENO);
        ::dup2(outputWrite.get(), STDOUT_FILENO);
        ::dup2(errorWrite.get(), STDERR_FILENO);
        // Both kept descriptors are close-on-exec: the broker starts with its three streams alone.
        closeInheritedDescriptors(execWrite.get(), executableFD, descriptorLimit);
        ::fexecve(executableFD, argv.data(), envp.data());
        const int error = errno;
        (void)!::write(execWrite.get(), &error, sizeof error);
        ::_exit(127);
    }
    BrokerProcess broker(pid);
    inputChild.reset();
    outputWrite.reset();
    errorWrite.reset();
    execWrite.reset();

    int launchError = 0;
    ssize_t got;
    while ((got = ::read(execRead.get(), &launchError, sizeof launchError)) < 0 && errno == EINTR) {
    }
    if (got == sizeof launchError) {
        broker.end(SIGKILL);
        throw std::system_error(launchError, std::generic_category());
    }

    setNonBlocking(inputParent.get());
    setNonBlocking(outputRead.get());
    setNonBlocking(errorRead.get());
    const QByteArray data = input.value_or(QByteArray());
    qsizetype written = 0;
    if (!input && ::shutdown(inputParent.get(), SHUT_WR) == 0)
        inputParent.reset();

    Invocation result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeoutSeconds);
    bool outputOpen = true;
    bool errorOpen = true;
    char buffer[65536];
    auto drain = [&](Descriptor& fd, QByteArray& into, bool& open) {
        while (true) {
            const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
            if (count > 0) {
                const qsizetype room = std::max<qsizetype>(0, options.outputLimit - into.size());
                into.append(buffer, std::min<qsizetype>(room, count));
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                open = false;
                fd.reset();
            }
            return;
        }
    };
    while (outputOpen || errorOpen || inputParent.get() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || options.giveUp.stop_requested()) {
            broker.end(SIGKILL);
            throw CredentialError::message(kAbnormalEnd);
        }
        pollfd fds[4];
        nfds_t count = 0;
        int inputIndex = -1, outputIndex = -1, errorIndex = -1;
        if (givenUp.get() >= 0)
            fds[count++] = { givenUp.get(), POLLIN, 0 };
        if (inputParent.get() >= 0) {
            inputIndex = static_cast<int>(count);
            fds[count++] = { inputParent.get(), POLLOUT, 0 };
        }
        if (outputOpen) {
            outputIndex = static_cast<int>(count);
            fds[count++] = { outputRead.get(), POLLIN, 0 };
        }
        if (errorOpen) {
            errorIndex = static_cast<int>(count);
            fds[count++] = { errorRead.get(), POLLIN, 0 };
        }
        const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            broker.end(SIGKILL);
            throw std::system_error(error, std::generic_category(), "poll");
        }
        if (ready <= 0 || options.giveUp.stop_requested())
            continue;
        if (inputIndex >= 0 && fds[inputIndex].revents != 0) {
            const ssize_t sent = written < data.size()
                ? ::send(inputParent.get(), data.constData() + written, static_cast<size_t>(data.size() - written), MSG_NOSIGNAL)
                : 0;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                broker.end(SIGTERM);
                throw CredentialError::message(kInputFailed);
            }
            if (sent > 0)
                written += sent;
            if (written >= data.size()) {
                if (::shutdown(inputParent.get(), SHUT_WR) != 0 || !inputParent.reset()) {
                    broker.end(SIGTERM);
                    throw CredentialError::message(kInputFailed);
                }
            }
        }
        if (outputIndex >= 0 && fds[outputIndex].revents != 0)
            drain(outputRead, result.standardOutput, outputOpen);
        if (errorIndex >= 0 && fds[errorIndex].revents != 0)
            drain(errorRead, result.standardError, errorOpen);
    }

    // Both outputs have ended; the broker still gets the rest of the time to exit.
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            broker.reaped();
            break;
        }
        if (done < 0 && errno != EINTR) {
            broker.reaped();
            throw CredentialError::message(kAbnormalEnd);
        }
        if (std::chrono::steady_clock::now() >= deadline || options.giveUp.stop_requested()) {
            broker.end(SIGKILL);
            throw CredentialError::message(kAbnormalEnd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status))
        throw CredentialError::message(kAbnormalEnd);
    result.status = WEXITSTATUS(status);
    return result;
}

CredentialError CredentialStore::error(const Invocation& invocation)
{
    const QString text = trimmedUtf8(invocation.standardError);
    if (!text.isEmpty())
        return CredentialError::message(text);
    return CredentialError::message(QStringLiteral("凭证代理失败（状态 ") + QString::number(invocation.status) + QStringLiteral("）"));
}

std::optional<TencentCredentials> CredentialStore::load(const Options& options)
{
    const Invocation result = invoke(QStringLiteral("load"), std::nullopt, options);
    if (result.status == 0) {
        if (auto credentials = TencentCredentials::fromJson(result.standardOutput))
            return credentials;
        throw error(result);
    }
    if (result.status == nothingStoredStatus)
        return std::nullopt;
    throw error(result);
}

void CredentialStore::save(const TencentCredentials& credentials, const Options& options)
{
    const Invocation result = invoke(QStringLiteral("save"), credentials.toJson(), options);
    if (result.status != 0)
        throw error(result);
}

} // namespace sonvela
