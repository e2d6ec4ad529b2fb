/*
 * Writes the opt-in trace: callers queue rows, and the worker behind DiagnosticsQueue turns each
 * into one line of JSON appended to the file. record and recordAppStart capture their arguments by
 * value and run writeRow on the worker, which validates the fields, adds the fixed keys, reports
 * dropped rows and appends through openFile. The descriptor and the first-error flag live only on
 * that worker; the two atomic counters link callers with it. Errors never reach callers, only one
 * line on standard error.
 */
#include "core/diagnostics/DiagnosticTrace.h"

#include "core/base/Uptime.h"
#include "core/diagnostics/DiagnosticFile.h"
#include "core/diagnostics/DiagnosticMilliseconds.h"
#include "core/diagnostics/DiagnosticsQueue.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaType>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvela {

namespace {

constexpr qsizetype kDigestPieceBytes = 1'048'576;

// Whether a value is one JSON can hold exactly: strings, finite numbers, Booleans, null, and lists and
// string-keyed maps of them.
bool isJSONValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Nullptr:
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        return std::isfinite(value.toDouble());
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.begin(), list.end(), isJSONValue);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        // Iterating a QVariantMap visits its values, so each value is checked; keys are strings by
        // type.
        return std::all_of(map.begin(), map.end(), isJSONValue);
    }
    default:
        return false;
    }
}

// For example, error 2 while opening gives "cannot open diagnostic file (errno 2)".
QByteArray errnoMessage(const char* what, int error)
{
    return QByteArray(what) + " (errno " + QByteArray::number(error) + ")";
}

} // namespace

DiagnosticTrace::Stamp DiagnosticTrace::Stamp::now()
{
    // An uptime that is not finite is stamped as 0 ms.
    return { epochMilliseconds(std::chrono::system_clock::now()), roundedMilliseconds(systemUptime()).value_or(0) };
}

std::unique_ptr<DiagnosticTrace> DiagnosticTrace::fromEnvironment()
{
    return fromEnvironment(Options {});
}

std::unique_ptr<DiagnosticTrace> DiagnosticTrace::fromEnvironment(Options options)
{
    const QString path = qEnvironmentVariable(environmentVariable);
    if (path.isEmpty())
        return nullptr;
    // Rejected before any object exists, so a relative path never produces a trace or a file.
    if (!path.startsWith(QLatin1Char('/'))) {
        std::fputs("SONVELA_DIAGNOSTIC_TRACE_FILE must be an absolute path.\n", stderr);
        std::fflush(stderr);
        return nullptr;
    }
    return std::unique_ptr<DiagnosticTrace>(new DiagnosticTrace(path, std::move(options)));
}

DiagnosticTrace::DiagnosticTrace(QString filePath, Options options)
    : m_filePath(std::move(filePath))
    , m_options(std::move(options))
    , m_queue(std::make_unique<DiagnosticsQueue>(QStringLiteral("com.tovanel.Sonvela.diagnosticTrace")))
{
}

DiagnosticTrace::~DiagnosticTrace()
{
    // Writes what is queued first; the file is closed after the last row.
    m_queue.reset();
    closeFile();
}

void DiagnosticTrace::record(const QString& event, const QVariantMap& fields, const Stamp& stamp)
{
    // fetch_add answers the count before this row: with the default 4096, a row arriving while
    // 4096 wait is undone and counted as dropped. The count falls only after a row is written, so
    // the row being written still counts.
    if (m_queuedRows.fetch_add(1) >= m_options.maximumQueuedRows) {
        m_queuedRows.fetch_sub(1);
        m_droppedRows.fetch_add(1);
        return;
    }
    m_queue->async([this, event, fields, stamp] {
        writeRow(event, fields, stamp);
        m_queuedRows.fetch_sub(1);
    });
}

void DiagnosticTrace::recordAppStart(const QString& version, const QString& build)
{
    const Stamp stamp = Stamp::now();
    // Not counted against maximumQueuedRows, so the start row is never dropped; the stamp is taken
    // now, the digest later on the worker.
    m_queue->async([this, version, build, stamp] {
        const QByteArray digest = fileSHA256(m_options.executablePath);
        QVariantMap fields;
        fields.insert(QStringLiteral("app_version"), version);
        fields.insert(QStringLiteral("app_build"), build);
        fields.insert(QStringLiteral("time_base"), QString::fromLatin1(timeBase));
        fields.insert(QStringLiteral("executable_sha256"),
            digest.isEmpty() ? QStringLiteral("unavailable") : QString::fromLatin1(digest));
        writeRow(QStringLiteral("app_start"), fields, stamp);
    });
}

QCoro::Task<void> DiagnosticTrace::flush()
{
    return m_queue->flush();
}

QByteArray DiagnosticTrace::fileSHA256(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(kDigestPieceBytes, Qt::Uninitialized);
    bool failed = false;
    for (;;) {
        const ssize_t count = ::read(fd, piece.data(), static_cast<size_t>(piece.size()));
        // A read interrupted by a signal is retried; any other read error yields no digest rather
        // than the digest of part of the file.
        if (count < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (count == 0)
            break;
        hash.addData(QByteArrayView(piece.constData(), count));
    }
    // Closed before the failure check, so both paths release the descriptor.
    DiagnosticFile::closeQuietly(fd);
    if (failed)
        return {};
    return hash.result().toHex();
}

void DiagnosticTrace::writeRow(const QString& event, QVariantMap fields, const Stamp& stamp)
{
    // Inserted after the caller's fields, so these four keys always win; fields is a copy, so the
    // caller's map is untouched.
    fields.insert(QStringLiteral("schema_version"), 1);
    fields.insert(QStringLiteral("event"), event);
    fields.insert(QStringLiteral("epoch_ms"), static_cast<qint64>(stamp.epochMs));
    fields.insert(QStringLiteral("uptime_ms"), static_cast<qint64>(stamp.uptimeMs));
    // A single unsuitable value, such as a NaN in a nested list, drops the whole row.
    if (!std::all_of(fields.cbegin(), fields.cend(), isJSONValue)) {
        reportWriteError("invalid diagnostic event");
        return;
    }
    // QJsonObject keeps its keys sorted; compact output has no spaces and no raw line break.
    QByteArray line = QJsonDocument(QJsonObject::fromVariantMap(fields)).toJson(QJsonDocument::Compact);
    line.append('\n');

    // exchange(0) takes the count and restarts it; the notice goes through reportWriteError, so it
    // prints only if no earlier failure printed.
    if (const int dropped = m_droppedRows.exchange(0); dropped > 0)
        reportWriteError("diagnostic queue full: " + QByteArray::number(dropped) + " events dropped");
    const int fd = openFile();
    if (fd < 0)
        return;
    // After a failed append the file is closed, so the next row reopens it from the path.
    if (const int error = DiagnosticFile::appendAll(fd, line); error != 0) {
        reportWriteError(errnoMessage("cannot write diagnostic event", error));
        closeFile();
    }
}

int DiagnosticTrace::openFile()
{
    const QByteArray path = QFile::encodeName(m_filePath);
    // lstat describes a link itself, so a link put at the path differs from the open file and
    // forces a reopen, which openForAppending then refuses.
    if (m_fd >= 0) {
        // Still the file at the path: the same device and inode, not a link put in its place.
        struct stat open {};
        struct stat named {};
        const bool same = ::fstat(m_fd, &open) == 0 && ::lstat(path.constData(), &named) == 0
            && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
        if (!same)
            closeFile();
    }
    if (m_fd < 0) {
        const int opened = openNewFile(path);
        if (opened < 0)
            return -1;
        m_fd = opened;
    }
    // Narrowed on every row: a mode widened meanwhile does not stay.
    if (::fchmod(m_fd, 0600) != 0) {
        const int error = errno;
        closeFile();
        reportWriteError(errnoMessage("cannot restrict diagnostic file permissions", error));
        return -1;
    }
    return m_fd;
}

int DiagnosticTrace::openNewFile(const QByteArray& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(m_filePath).path());
    // Missing parent folders are made with 0777 less the umask; the file itself gets 0600.
    if (const int error = DiagnosticFile::makeFolders(folder, 0777); error != 0) {
        reportWriteError("cannot create diagnostic directory: " + QByteArray(std::strerror(error)));
        return -1;
    }
    const int fd = DiagnosticFile::openForAppending(AT_FDCWD, path.constData());
    // errno is read right after the failed open, before anything else can change it.
    if (fd < 0)
        reportWriteError(errnoMessage("cannot open diagnostic file", errno));
    return fd;
}

void DiagnosticTrace::closeFile()
{
    if (m_fd >= 0)
        DiagnosticFile::closeQuietly(m_fd);
    // Reset even when already closed, so the next openFile starts afresh.
    m_fd = -1;
}

void DiagnosticTrace::reportWriteError(const QByteArray& message)
{
    // Only the first failure prints; later ones, drop notices included, are silent.
    if (m_reportedWriteError)
        return;
    m_reportedWriteError = true;
    const QByteArray line = "Sonvela diagnostic trace: " + message + "\n";
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}

} // namespace sonvela
