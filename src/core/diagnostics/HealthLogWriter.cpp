/*
 * Appends one encoded line to the day's log file, reaching the folder only through one directory
 * descriptor, then enforces the age and size limits. write() validates the limits, creates and
 * opens the folder, lists it once to delete expired files and collect the rest, picks today's
 * segment, appends and deletes the oldest files until the total fits. Any failure returns at once,
 * leaving later steps undone and earlier removals in place. Names hold the UTC day and a
 * four-digit index, so name order is also age order.
 */
#include "core/diagnostics/HealthLogWriter.h"

#include "core/diagnostics/DiagnosticFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonvela {

namespace {

constexpr int maximumSegment = 9999;

// One log file found in the folder.
struct Segment {
    std::string name;
    std::string day;
    int index = 0;
    int64_t size = 0;
};

// Owns one descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor() { DiagnosticFile::closeQuietly(m_fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

bool allDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Matches "^health-([0-9]{8})-([0-9]{4})\.jsonl$".
std::optional<Segment> parseName(std::string_view name)
{
    constexpr std::string_view prefix = "health-";
    constexpr std::string_view suffix = ".jsonl";
    // 26 characters: "health-", eight day digits, a dash at offset 15, four index digits,
    // ".jsonl".
    constexpr size_t length = 7 + 8 + 1 + 4 + 6;
    if (name.size() != length || !name.starts_with(prefix) || !name.ends_with(suffix) || name[15] != '-')
        return std::nullopt;
    const std::string_view day = name.substr(7, 8);
    const std::string_view index = name.substr(16, 4);
    if (!allDigits(day) || !allDigits(index))
        return std::nullopt;
    Segment segment;
    segment.name = std::string(name);
    segment.day = std::string(day);
    // Four checked digits always fit an int; "0012" gives 12.
    segment.index = std::stoi(std::string(index));
    return segment;
}

// A regular file of the real user with exactly one link.
bool isSafeFile(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == ::getuid() && status.st_nlink == 1;
}

std::string dayString(std::chrono::sys_days day)
{
    const std::chrono::year_month_day date { day };
    char text[16];
    // Zero-padded to fixed width, so the texts compare as strings in day order.
    std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

} // namespace

QString HealthLogWriter::dayText(std::chrono::system_clock::time_point date)
{
    return QString::fromStdString(dayString(std::chrono::floor<std::chrono::days>(date)));
}

QString HealthLogWriter::fileName(const QString& day, int segment)
{
    return QStringLiteral("health-%1-%2.jsonl").arg(day).arg(segment, 4, 10, QLatin1Char('0'));
}

HealthLogWriter::Result HealthLogWriter::write(const QString& directory,
    const HealthDiagnosticLog::Limits& limits, const QByteArray& line, std::chrono::system_clock::time_point date)
{
    const int64_t length = line.size();
    // A line longer than one file could never fit, and a total below the file limit could be
    // broken by one file, so both are refused before touching the disk.
    if (limits.fileBytes < length || limits.totalBytes < limits.fileBytes)
        return Result::encoding;

    const QByteArray path = QFile::encodeName(directory);
    if (path.isEmpty() || DiagnosticFile::makeFolders(path, 0700) != 0)
        return Result::folderCreation;

    // Everything below works through this descriptor, so the folder checked is the folder written.
    const Descriptor folder(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat folderStatus {};
    if (!folder.isOpen() || ::fstat(folder.get(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode)
        || folderStatus.st_uid != ::getuid() || ::fchmod(folder.get(), 0700) != 0)
        return Result::directory;

    const std::chrono::sys_days todayDay = std::chrono::floor<std::chrono::days>(date);
    const std::string today = dayString(todayDay);
    // Beyond a million days either way the cut-off is the same for every stored day.
    const int64_t keptDays = std::clamp<int64_t>(limits.retentionDays, -1'000'000, 1'000'000);
    // Day texts compare as strings; with 7 days the cut-off is six days before today, so today and
    // the six days before it are kept and older names are removed.
    const std::string cutOff = dayString(todayDay - std::chrono::days(keptDays - 1));

    // closedir closes the descriptor it owns, so the listing uses a duplicate and the folder
    // descriptor stays open.
    const int listingFD = ::dup(folder.get());
    DIR* listing = listingFD >= 0 ? ::fdopendir(listingFD) : nullptr;
    if (!listing) {
        DiagnosticFile::closeQuietly(listingFD);
        return Result::listing;
    }
    std::vector<Segment> segments;
    Result failure = Result::written;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0)
                failure = Result::listing;
            break;
        }
        std::optional<Segment> segment = parseName(entry->d_name);
        if (!segment)
            continue;
        struct stat status {};
        // Any log-named entry that is a link, directory, another user's file or hard-linked stops
        // the whole write instead of being skipped.
        if (::fstatat(folder.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !isSafeFile(status)) {
            failure = Result::unsafeFile;
            break;
        }
        if (segment->day < cutOff) {
            if (::unlinkat(folder.get(), entry->d_name, 0) != 0) {
                failure = Result::removal;
                break;
            }
            continue;
        }
        segment->size = status.st_size;
        segments.push_back(std::move(*segment));
    }
    ::closedir(listing);
    if (failure != Result::written)
        return failure;

    // readdir gives no set order; sorting puts older days and lower indexes first for the segment
    // choice and pruning.
    std::stable_sort(segments.begin(), segments.end(),
        [](const Segment& a, const Segment& b) { return a.name < b.name; });

    int target = 0;
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        if (it->day != today)
            continue;
        // Today's last name has the highest index and is reused unless the line would pass the
        // file limit: 5,242,800 bytes plus 100 exceeds 5,242,880, so index 3 moves to 4. With no
        // file today, index 0 is used.
        target = it->index + (it->size + length > limits.fileBytes ? 1 : 0);
        break;
    }
    if (target > maximumSegment)
        return Result::write;
    const std::string targetName = fileName(QString::fromStdString(today), target).toStdString();

    const Descriptor file(DiagnosticFile::openForAppending(folder.get(), targetName.c_str()));
    if (!file.isOpen())
        return Result::unsafeFile;
    struct stat fileStatus {};
    if (::fstat(file.get(), &fileStatus) != 0 || !isSafeFile(fileStatus) || ::fchmod(file.get(), 0600) != 0)
        return Result::unsafeFile;

    if (DiagnosticFile::appendAll(file.get(), line) != 0)
        return Result::write;

    // Sizes listed before the append plus the new line cover the target whether it existed or was
    // just created.
    int64_t total = length;
    for (const Segment& segment : segments)
        total += segment.size;
    for (const Segment& segment : segments) {
        if (total <= limits.totalBytes)
            break;
        // The file just written is never removed.
        if (segment.name == targetName)
            continue;
        if (::unlinkat(folder.get(), segment.name.c_str(), 0) != 0)
            return Result::removal;
        total -= segment.size;
    }
    return Result::written;
}

} // namespace sonvela
