/*
 * Exercises DiagnosticTrace through real files: each test points the trace environment variable at
 * a path, builds a trace with fromEnvironment, records rows, then awaits flush on the event loop
 * before reading the file back. Captured standard error checks that failures are reported once, in
 * fixed wording. The cases cover path checks, sorted JSON rows whose fixed keys override the
 * caller's, owner-only file mode, and rows lost to symlinks, invalid values and a full disk. They
 * also cover throughput through one open descriptor and rows dropped past the queue bound.
 */
#include "core/diagnostics/DiagnosticTrace.h"

#include "DiagnosticsTestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sonvela;

namespace {

// Sets the trace variable for one test and puts the old value back.
class TraceVariable {
public:
    // The old value is read before set() runs, so an unset variable is saved as nullopt and unset
    // again by the destructor rather than left as an empty string.
    explicit TraceVariable(std::optional<QByteArray> value)
        : m_saved(qEnvironmentVariableIsSet(DiagnosticTrace::environmentVariable)
                  ? std::optional(qgetenv(DiagnosticTrace::environmentVariable))
                  : std::nullopt)
    {
        set(value);
    }
    ~TraceVariable() { set(m_saved); }

private:
    // nullopt unsets the variable, while an engaged value, even an empty one, sets it; the
    // empty-string case in the path test relies on that difference.
    static void set(const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv(DiagnosticTrace::environmentVariable, *value);
        else
            qunsetenv(DiagnosticTrace::environmentVariable);
    }
    // Holds the value seen at construction; nullopt means the variable was not set.
    std::optional<QByteArray> m_saved;
};

// The variable holds the path only while fromEnvironment runs and is restored on return, so the
// trace has to keep the path it read; QFile::encodeName gives the local 8-bit form the environment
// stores.
std::unique_ptr<DiagnosticTrace> traceAt(const QString& path, DiagnosticTrace::Options options = {})
{
    TraceVariable variable(QFile::encodeName(path));
    return DiagnosticTrace::fromEnvironment(std::move(options));
}

// A missing or unreadable file reads as empty, the same as a zero-length one.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fixed epoch and uptime milliseconds, so rows recorded with this stamp serialize to known text;
// the second value appears as uptime_ms.
const DiagnosticTrace::Stamp kStamp { 1'765'700'000'123, 4'567 };

} // namespace

TEST(DiagnosticTraceTest, TakesOnlyAnAbsolutePathFromTheEnvironment)
{
    // Unset and empty values give no trace and print nothing. A relative or tilde path gives none
    // and prints the message, since no expansion of ~ happens. An absolute path is accepted even
    // when its folder does not exist.
    const struct {
        std::optional<QByteArray> value;
        bool trace;
        QByteArray message;
    } cases[] = {
        { std::nullopt, false, "" },
        { QByteArray(""), false, "" },
        { QByteArray("trace.jsonl"), false, "SONVELA_DIAGNOSTIC_TRACE_FILE must be an absolute path.\n" },
        { QByteArray("~/trace.jsonl"), false, "SONVELA_DIAGNOSTIC_TRACE_FILE must be an absolute path.\n" },
        { QByteArray("/nonexistent-folder/trace.jsonl"), true, "" },
    };
    for (const auto& test : cases) {
        test::StandardErrorCapture standardError;
        TraceVariable variable(test.value);
        const std::unique_ptr<DiagnosticTrace> trace = DiagnosticTrace::fromEnvironment();
        EXPECT_EQ(trace != nullptr, test.trace) << test.value.value_or("(unset)").constData();
        EXPECT_EQ(standardError.text(), test.message) << test.value.value_or("(unset)").constData();
        if (trace) {
            EXPECT_EQ(trace->filePath(), QString::fromUtf8(*test.value));
        }
    }
    // Building the trace made no folder, so directories are created only when a row is written.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/nonexistent-folder")));
}

TEST(DiagnosticTraceTest, AppendsSortedRowsWhoseOwnKeysReplaceTheCallers)
{
    QTemporaryDir home;
    const QString path = home.path() + QStringLiteral("/deep/er/trace.jsonl");
    test::StandardErrorCapture standardError;
    const std::unique_ptr<DiagnosticTrace> trace = traceAt(path);
    ASSERT_TRUE(trace);
    // The caller's event and uptime_ms values are replaced by the trace's own, while other keys,
    // nested maps and lists pass through; keys are sorted at every level and the slash in "x/y"
    // stays unescaped.
    trace->record(QStringLiteral("translation_recovery_scheduled"),
        { { "attempt", 2 }, { "delay_ms", 1000.5 }, { "event", "caller" }, { "uptime_ms", "caller" },
            { "session_id", "ABC-1" }, { "nested", QVariantMap { { "b", true }, { "a", QVariantList { 1, "x/y" } } } } },
        kStamp);
    // An empty field map still gets the fixed keys, and the stamp is written as given, even a
    // negative uptime.
    trace->record(QStringLiteral("session_stop"), {}, { 1, -2 });
    ASSERT_TRUE(test::flushNow(*trace));

    // 1000.5 keeps its fraction while whole numbers print without one; schema_version 1 is added
    // to every row.
    EXPECT_EQ(contents(path),
        "{\"attempt\":2,\"delay_ms\":1000.5,\"epoch_ms\":1765700000123,\"event\":\"translation_recovery_scheduled\","
        "\"nested\":{\"a\":[1,\"x/y\"],\"b\":true},\"schema_version\":1,\"session_id\":\"ABC-1\",\"uptime_ms\":4567}\n"
        "{\"epoch_ms\":1,\"event\":\"session_stop\",\"schema_version\":1,\"uptime_ms\":-2}\n");
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The file, made along with its missing deep/er parents on the first row, carries mode 0600.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(standardError.text(), "");

    // A file made earlier with a wider mode is narrowed by the next row.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    // After the chmod to 0644, the next write sets the mode back to 0600, so the mode is applied
    // on later writes and not only when the file is made.
    trace->record(QStringLiteral("x"), {}, kStamp);
    ASSERT_TRUE(test::flushNow(*trace));
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(DiagnosticTraceTest, LosesRowsItCannotWriteAndReportsOnlyTheFirstFailure)
{
    QTemporaryDir home;
    const QString target = home.path() + QStringLiteral("/target");
    ASSERT_TRUE(QFile(target).open(QIODevice::WriteOnly));
    const QString link = home.path() + QStringLiteral("/trace.jsonl");
    // The trace path is a symbolic link to an existing file.
    ASSERT_TRUE(QFile::link(target, link));
    {
        test::StandardErrorCapture standardError;
        const std::unique_ptr<DiagnosticTrace> trace = traceAt(link);
        for (int row = 0; row < 3; ++row)
            trace->record(QStringLiteral("row"), {}, kStamp);
        ASSERT_TRUE(test::flushNow(*trace));
        // The expected ELOOP shows the open refuses to follow a final symlink; three rows fail but
        // only the first failure is printed, and the target stays empty.
        EXPECT_EQ(standardError.text(), "Sonvela diagnostic trace: cannot open diagnostic file (errno "
                + QByteArray::number(ELOOP) + ")\n");
        EXPECT_EQ(contents(target), "");
    }
    {
        const QString path = home.path() + QStringLiteral("/valid.jsonl");
        test::StandardErrorCapture standardError;
        const std::unique_ptr<DiagnosticTrace> trace = traceAt(path);
        // NaN cannot be written as JSON, so this row is lost while the next, valid row is still
        // written.
        trace->record(QStringLiteral("bad"), { { "value", std::nan("") } }, kStamp);
        trace->record(QStringLiteral("good"), { { "value", 1 } }, kStamp);
        // A URL inside a list is not accepted by the row encoder; both invalid rows together
        // produce a single message.
        trace->record(QStringLiteral("bad"), { { "list", QVariantList { QUrl("https://example.invalid") } } }, kStamp);
        ASSERT_TRUE(test::flushNow(*trace));
        EXPECT_EQ(standardError.text(), "Sonvela diagnostic trace: invalid diagnostic event\n");
        EXPECT_EQ(contents(path),
            "{\"epoch_ms\":1765700000123,\"event\":\"good\",\"schema_version\":1,\"uptime_ms\":4567,\"value\":1}\n");
    }
    {
        // target is a regular file, so no folder can be made beneath it; only the message prefix
        // is checked because the text after it varies.
        const QString blocked = home.path() + QStringLiteral("/target/inside/trace.jsonl");
        test::StandardErrorCapture standardError;
        const std::unique_ptr<DiagnosticTrace> trace = traceAt(blocked);
        trace->record(QStringLiteral("row"), {}, kStamp);
        ASSERT_TRUE(test::flushNow(*trace));
        EXPECT_TRUE(standardError.text().startsWith("Sonvela diagnostic trace: cannot create diagnostic directory: "));
    }
}

TEST(DiagnosticTraceTest, AppStartRowCarriesTheExecutableDigest)
{
    QTemporaryDir home;
    QFile executable(QStringLiteral("/proc/self/exe"));
    ASSERT_TRUE(executable.open(QIODevice::ReadOnly));
    // The expected digest is the SHA-256 hex of the running test binary read through
    // /proc/self/exe, which the trace hashes when no executablePath is given.
    const QByteArray expectedDigest = QCryptographicHash::hash(executable.readAll(), QCryptographicHash::Sha256).toHex();

    for (const bool readable : { true, false }) {
        const QString path = home.path() + (readable ? QStringLiteral("/a.jsonl") : QStringLiteral("/b.jsonl"));
        DiagnosticTrace::Options options;
        // A path that does not exist makes the digest field the text unavailable instead of losing
        // the row.
        if (!readable)
            options.executablePath = home.path() + QStringLiteral("/missing");
        const std::unique_ptr<DiagnosticTrace> trace = traceAt(path, options);
        // recordAppStart stamps the row itself, so reading Stamp::now() before and after bounds
        // both times it can have used.
        const DiagnosticTrace::Stamp before = DiagnosticTrace::Stamp::now();
        trace->recordAppStart(QStringLiteral("0.1.0"), QStringLiteral("7"));
        const DiagnosticTrace::Stamp after = DiagnosticTrace::Stamp::now();
        ASSERT_TRUE(test::flushNow(*trace));

        const QByteArray line = contents(path);
        ASSERT_TRUE(line.endsWith('\n'));
        ASSERT_EQ(line.count('\n'), 1);
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        // App start adds build, version, digest and a time_base note to the fixed keys, listed
        // here in sorted order.
        EXPECT_EQ(row.keys(),
            QStringList({ "app_build", "app_version", "epoch_ms", "event", "executable_sha256", "schema_version",
                "time_base", "uptime_ms" }));
        EXPECT_EQ(row["event"].toString(), "app_start");
        EXPECT_EQ(row["app_version"].toString(), "0.1.0");
        EXPECT_EQ(row["app_build"].toString(), "7");
        EXPECT_EQ(row["time_base"].toString(), "epoch_ms=UTC wall clock; uptime_ms=system monotonic uptime");
        EXPECT_EQ(row["executable_sha256"].toString().toLatin1(), readable ? expectedDigest : "unavailable");
        EXPECT_GE(row["uptime_ms"].toInteger(), before.uptimeMs);
        EXPECT_LE(row["uptime_ms"].toInteger(), after.uptimeMs);
        EXPECT_GE(row["epoch_ms"].toInteger(), before.epochMs);
        EXPECT_LE(row["epoch_ms"].toInteger(), after.epochMs);
    }
}

TEST(DiagnosticTraceTest, AFullDiskLeavesNoTornRowBehind)
{
    QTemporaryDir home;
    const QString path = home.path() + QStringLiteral("/trace.jsonl");
    const std::unique_ptr<DiagnosticTrace> trace = traceAt(path);
    trace->record(QStringLiteral("first"), { { "padding", QString(200, 'p') } }, kStamp);
    ASSERT_TRUE(test::flushNow(*trace));
    const QByteArray before = contents(path);

    // A forked child opens the same file with a size limit 100 bytes above its present length, so
    // the second row, padded to over 200 bytes, cannot fit; the child exits 0 only if it printed
    // the EFBIG message.
    const int status = test::inChildWithFileSizeLimit(before.size() + 100, [&] {
        test::StandardErrorCapture standardError;
        std::unique_ptr<DiagnosticTrace> child = traceAt(path);
        child->record(QStringLiteral("second"), { { "padding", QString(200, 'p') } }, kStamp);
        child.reset(); // writes what is queued, then stops its worker
        const QByteArray expected
            = "Sonvela diagnostic trace: cannot write diagnostic event (errno " + QByteArray::number(EFBIG) + ")\n";
        return standardError.text() == expected ? 0 : 1;
    });
    ASSERT_EQ(status, 0);
    // The file is byte for byte as before, so the failed row left no partial text behind.
    EXPECT_EQ(contents(path), before);

    trace->record(QStringLiteral("third"), {}, kStamp);
    ASSERT_TRUE(test::flushNow(*trace));
    const QList<QByteArray> lines = contents(path).split('\n');
    // Two rows plus the empty piece after the last newline make three parts, and both rows parse,
    // so the third row started on a clean line.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(QJsonDocument::fromJson(lines[0]).isObject());
    EXPECT_TRUE(QJsonDocument::fromJson(lines[1]).isObject());
}

TEST(DiagnosticTraceTest, KeepsUpWithAThousandRowsASecondInOneOpenFile)
{
    QTemporaryDir home;
    const QString path = home.path() + QStringLiteral("/trace.jsonl");
    test::StandardErrorCapture standardError;
    const std::unique_ptr<DiagnosticTrace> trace = traceAt(path);
    // One second's worth, offered 100 at a time every 100 ms.
    for (int burst = 0; burst < 10; ++burst) {
        for (int row = 0; row < 100; ++row)
            trace->record(QStringLiteral("caption"), { { "index", burst * 100 + row } }, kStamp);
        // Each burst is followed by 100 ms on the event loop, giving the worker time to drain
        // between bursts.
        test::runFor(100);
    }
    ASSERT_TRUE(test::flushNow(*trace));
    // All 1000 rows arrive and nothing is reported, so none were dropped at this rate.
    EXPECT_EQ(contents(path).count('\n'), 1000);
    EXPECT_EQ(standardError.text(), "");
    // The file stays open between rows.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // Descriptor links under /proc/self/fd point to resolved paths, hence the canonical form; a
    // count of exactly one means a single descriptor stays open rather than one per row.
    int openCopies = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        openCopies += QFile::symLinkTarget(descriptors.filePath(name)) == canonical ? 1 : 0;
    EXPECT_EQ(openCopies, 1);

    // A file deleted meanwhile is made anew by the next row.
    ASSERT_TRUE(QFile::remove(path));
    trace->record(QStringLiteral("after"), {}, kStamp);
    ASSERT_TRUE(test::flushNow(*trace));
    // The next row lands in a new file that holds only that row, so the trace does not keep
    // writing through the removed file's descriptor.
    EXPECT_EQ(contents(path), "{\"epoch_ms\":1765700000123,\"event\":\"after\",\"schema_version\":1,\"uptime_ms\":4567}\n");
}

TEST(DiagnosticTraceTest, DropsRowsBeyondTheQueueBoundAndReportsItOnce)
{
    QTemporaryDir home;
    const QString path = home.path() + QStringLiteral("/trace.jsonl");
    // The worker stalls on reading the executable digest from a pipe until the test opens it.
    const QString pipe = home.path() + QStringLiteral("/stall");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    DiagnosticTrace::Options options;
    options.executablePath = pipe;
    // Opening a FIFO for reading blocks until a writer opens it, so hashing at app start holds the
    // worker while 100 rows queue against a bound of eight.
    options.maximumQueuedRows = 8;
    test::StandardErrorCapture standardError;
    const std::unique_ptr<DiagnosticTrace> trace = traceAt(path, options);
    // The worker takes this row before stalling, so it does not count against the eight queued
    // rows.
    trace->recordAppStart(QStringLiteral("1.0"), QStringLiteral("1"));
    for (int row = 0; row < 100; ++row)
        trace->record(QStringLiteral("row"), { { "index", row } }, kStamp);
    // Let the worker go on: open the pipe for writing and close it at once.
    const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ::close(writer);
    // Closing the write end at once gives the reader end-of-file, so the digest read finishes and
    // the worker writes out its queue.
    ASSERT_TRUE(test::flushNow(*trace));
    // The app start, then the first eight rows; the other 92 were dropped.
    const QList<QByteArray> rows = contents(path).split('\n');
    // Nine rows plus the empty piece after the final newline: app start, then rows 0 through 7, so
    // the earliest rows are kept and the later ones dropped.
    ASSERT_EQ(rows.size(), 10);
    EXPECT_TRUE(rows[0].contains("\"event\":\"app_start\""));
    EXPECT_TRUE(rows[1].contains("\"index\":0"));
    EXPECT_TRUE(rows[8].contains("\"index\":7"));
    // 100 offered minus the 8 kept gives the 92 named in the single report.
    EXPECT_EQ(standardError.text(), "Sonvela diagnostic trace: diagnostic queue full: 92 events dropped\n");
}
