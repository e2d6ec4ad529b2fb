#include "validation/health/HealthRecordingValidation.h"

#include "core/base/Uptime.h"
#include "core/diagnostics/HealthDiagnosticLog.h"
#include "core/health/TranslationHealthMonitor.h"
#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationOutputDirectory.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QTimeZone>

#include <stdexcept>
#include <sys/stat.h>

namespace sonvela {

namespace {

// The bounded log keeps each file at 2400 bytes; a file four times that is not one it wrote.
constexpr qint64 readLimit = 4 * 2400;

// The lowest nine mode bits, without following a link; 0 when the status cannot be read.
unsigned permissionBits(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 0777;
}

QJsonObject parseRow(const QByteArray& line)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(error.errorString().toStdString());
    return document.object();
}

HealthDiagnosticLog::Sample fixedSample(const TranslationHealthMonitor& monitor)
{
    HealthDiagnosticLog::Sample sample;
    sample.event = HealthDiagnosticLog::Event::sample;
    sample.phase = HealthDiagnosticLog::Phase::connected;
    sample.displayedState = TranslationActivityState::waiting;
    sample.tier = HealthDiagnosticLog::Tier::standard;
    sample.running = true;
    sample.connectionIndex = 1;
    sample.capturedPackets = 120;
    sample.capturedAudioMs = 12000;
    sample.lastCaptureAgeSeconds = 0;
    sample.captureRMS = 0.02;
    sample.health = monitor.snapshot(112, 0);
    return sample;
}

} // namespace

QCoro::Task<QStringList> HealthRecordingValidation::run(ValidationOutputDirectory output)
{
    ValidationChecks checks(ValidationChecks::failuresOf(errorDomain, 1));
    using Clock = std::chrono::system_clock;

    // One monitor, prepared once, gives every row's snapshot.
    TranslationHealthMonitor monitor;
    monitor.beginConnection(100, true);
    monitor.connected(100);
    monitor.setDetectorAvailable(true);
    monitor.caption(subtitleIDMarker, captionMarker, 100);

    // Small-limit log and retention. The log makes its own folder (private); the name is checked first.
    const QString boundedName = QStringLiteral("bounded");
    const QString boundedPath = output.filePath(boundedName);
    {
        HealthDiagnosticLog bounded(boundedPath, { 2400, 4800, 7 });

        bounded.record(fixedSample(monitor), Clock::now() - std::chrono::seconds(691'200), 112);
        co_await bounded.flush();
        const Clock::time_point now = Clock::now();
        for (int i = 0; i < 20; ++i)
            bounded.record(fixedSample(monitor), now + std::chrono::seconds(i), 112 + i);
        co_await bounded.flush();
    }

    // Reading "bounded" back.
    QByteArray runningText;
    qint64 totalBytes = 0;
    int rowCount = 0;
    for (const QString& name : output.entryNames(boundedName)) {
        const QString path = boundedPath + QLatin1Char('/') + name;
        const QByteArray bytes = output.readFile(boundedName + QLatin1Char('/') + name, readLimit);
        totalBytes += bytes.size();
        checks.check(bytes.size() <= 2400, QStringLiteral("单份日志大小有界"));
        runningText += QString::fromUtf8(bytes).toUtf8();
        for (const QByteArray& line : bytes.split('\n')) {
            if (line.isEmpty())
                continue;
            ++rowCount;
            const QJsonObject row = parseRow(line);
            checks.check(row.contains(QStringLiteral("epoch_ms")) && row.contains(QStringLiteral("uptime_ms")),
                QStringLiteral("墙上时间与单调时间齐全"));
        }
        checks.check(permissionBits(path) == 0600, QStringLiteral("日志仅当前用户可读写"));
    }
    checks.check(permissionBits(boundedPath) == 0700, QStringLiteral("日志目录仅当前用户可访问"));
    checks.check(totalBytes <= 4800 && rowCount >= 1 && rowCount <= 19, QStringLiteral("总大小有界且保留近期记录"));
    const QString text = QString::fromUtf8(runningText);
    checks.check(!text.contains(subtitleIDMarker) && !text.contains(captionMarker),
        QStringLiteral("内部字幕ID与文字不会进入默认日志"));
    bool privateWords = false;
    for (const char* word : { "email", "token", "password", "source_text", "target_text" })
        privateWords = privateWords || text.contains(QLatin1String(word));
    checks.check(!privateWords, QStringLiteral("没有账号、凭证或字幕字段"));
    const int64_t cutoff = static_cast<int64_t>(
        std::chrono::duration<double>(Clock::now().time_since_epoch()).count() * 1000 - 604'800'000.0);
    bool allRecent = true;
    for (const QByteArray& line : runningText.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonValue epoch = parseRow(line).value(QStringLiteral("epoch_ms"));
        // The log writes whole milliseconds; anything else is not a time stamp of this log.
        const bool integral = epoch.isDouble() && epoch.toDouble() == static_cast<double>(epoch.toInteger());
        allRecent = allRecent && integral && epoch.toInteger() > cutoff;
    }
    checks.check(allRecent, QStringLiteral("超过7天的日志已清理"));

    // Symbolic-link trap.
    // The trap's folder, its target and the link are made through the output directory, which follows no
    // link. What an earlier run into the same folder left in the trap (its link, of another day too) goes
    // first, so the log meets this run's link alone.
    const ValidationOutputDirectory unsafe = output.subdirectory(QStringLiteral("unsafe"));
    const QString unsafePath = unsafe.path();
    for (const QString& name : unsafe.entryNames()) {
        if (name.startsWith(QStringLiteral("health-")) && name.endsWith(QStringLiteral(".jsonl")))
            unsafe.removeFile(name);
    }
    const QString outsidePath = output.filePath(QStringLiteral("outside.txt"));
    output.writeFile(QStringLiteral("outside.txt"), QByteArrayLiteral("UNCHANGED"));
    const QString day = QLocale(QLocale::English, QLocale::UnitedStates)
                            .toString(QDateTime::currentDateTimeUtc().date(), QStringLiteral("yyyyMMdd"));
    unsafe.createSymbolicLink(QFileInfo(outsidePath).absoluteFilePath(), QStringLiteral("health-") + day + QStringLiteral("-0000.jsonl"));
    {
        HealthDiagnosticLog trap(unsafePath, HealthDiagnosticLog::Limits::application());
        trap.record(fixedSample(monitor), Clock::now(), systemUptime());
        co_await trap.flush();
    }
    checks.check(QString::fromUtf8(output.readFile(QStringLiteral("outside.txt"), readLimit)) == QStringLiteral("UNCHANGED"),
        QStringLiteral("符号链接不能将日志写到其他文件"));
    checks.check(unsafe.entryNames().size() == 1, QStringLiteral("不安全目录写入失败不创建替代日志"));
    co_return checks.passed();
}

} // namespace sonvela
