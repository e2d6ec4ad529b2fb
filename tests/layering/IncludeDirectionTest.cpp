// Checks every include of src/ against the layering: a folder may use only the folders before it,
// Qt Network and WebSockets stay in the folders allowed to use them, and OS libraries stay in platform/.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Folder (relative to src/, no trailing slash) -> rank. A longer prefix wins. Folders of one rank do not
// use each other in core/ (they are peers); outside core/ a backend or app folder may use a peer.
struct Layer {
    // Folder under src/, with no trailing slash; the empty prefix matches every folder and so
    // catches anything the other rows miss.
    std::string prefix;
    // A folder may include only folders of equal or lower rank, e.g. core/async (1) may use
    // core/base (0) but not the reverse.
    int rank;
};

const std::vector<Layer>& layers()
{
    // Built once. vad sits outside core/ at rank 2 so core/voice (3) may use it, while vad may not
    // use core/voice.
    static const std::vector<Layer> table = {
        { "core/base", 0 },
        { "core/async", 1 },
        { "core/session", 2 },
        { "core/audio", 2 },
        { "core/capture", 2 },
        { "core/subtitles", 3 },
        { "core/health", 3 },
        { "core/recovery", 3 },
        { "core/voice", 3 },
        { "core/ondevice", 3 },
        { "vad", 2 }, // C, no Qt: the voice monitor builds on it
        { "core/net", 4 },
        { "core/providers", 5 },
        { "core/account", 5 },
        { "core/history", 5 },
        { "core/diagnostics", 5 },
        { "platform", 6 },
        { "app", 7 },
        { "ui", 8 },
        { "validation", 9 },
        { "entry", 10 }, // the option table, which reaches every mode
        { "", 10 }, // main.cpp
    };
    return table;
}

bool hasPrefix(const std::string& folder, const std::string& prefix)
{
    // The empty prefix matches every folder, so the root row always applies when nothing longer
    // does.
    if (prefix.empty())
        return true;
    // Requires a whole path component: "core/basement" does not match "core/base", but "core/base"
    // and "core/base/x" do.
    return folder == prefix || folder.rfind(prefix + "/", 0) == 0;
}

std::optional<Layer> layerOf(const std::string& folder)
{
    std::optional<Layer> best;
    for (const Layer& layer : layers()) {
        // The longest matching prefix wins, so "core/providers/qwen" takes the rank of
        // "core/providers" (5), and "elsewhere" falls to the root row (10).
        if (hasPrefix(folder, layer.prefix) && (!best || layer.prefix.size() > best->prefix.size()))
            best = layer;
    }
    return best;
}

// The provider adaptors (core/providers/<name>) never use each other or the factory above them.
bool isProviderAdaptor(const std::string& folder)
{
    // The trailing slash means the factory folder "core/providers" itself is not an adaptor; only
    // its subfolders are.
    return folder.rfind("core/providers/", 0) == 0;
}

std::string adaptorName(const std::string& folder)
{
    const std::string rest = folder.substr(std::string("core/providers/").size());
    // The first component after the prefix: "core/providers/qwen/wire" gives "qwen", so subfolders
    // of one adaptor may use each other.
    return rest.substr(0, rest.find('/'));
}

// Why `from` may not include a header of `to`, or an empty string when it may.
std::string violation(const std::string& from, const std::string& to)
{
    // A folder may always use its own headers, before any rank is compared.
    if (from == to)
        return {};
    const auto source = layerOf(from);
    const auto target = layerOf(to);
    // A header at the root of src/ may be included only from the root itself.
    if (!target || (to.empty() && !from.empty()))
        return "unknown folder";
    // Example: core/base (0) including core/async (1) is refused here; "core/base" to "elsewhere"
    // is refused too, since the root row gives rank 10.
    if (target->rank > source->rank)
        return "a later layer";
    if (isProviderAdaptor(from)) {
        if (to == "core/providers")
            return "a provider adaptor uses the factory";
        if (isProviderAdaptor(to) && adaptorName(to) != adaptorName(from))
            return "a provider adaptor uses another";
    }
    // The factory may use each adaptor; this returns before the peer rule is reached.
    if (from == "core/providers" && isProviderAdaptor(to))
        return {};
    // The peer rule applies only to folders in core/ and only across different table rows:
    // core/session and core/audio are both rank 2 and refused, while app/session and app/model
    // share the "app" row and pass.
    if (target->rank == source->rank && from.rfind("core/", 0) == 0 && target->prefix != source->prefix)
        return "a peer core folder";
    return {};
}

bool networkAllowed(const std::string& folder)
{
    // Rank 6 or more covers platform, app, ui, validation, entry and the root, so only core/
    // folders outside net, providers and account are barred.
    return hasPrefix(folder, "core/net") || hasPrefix(folder, "core/providers") || hasPrefix(folder, "core/account")
        || layerOf(folder)->rank >= 6;
}

struct Finding {
    std::string file;
    int line;
    std::string include;
    std::string why;
};

std::vector<Finding> scan(const fs::path& root)
{
    // Captures the path between the quotes; the angled pattern below captures the path between <
    // and >.
    static const std::regex quoted(R"re(^\s*#\s*include\s+"([^"]+)")re");
    static const std::regex angled(R"(^\s*#\s*include\s+<([^>]+)>)");
    // Each entry is a name prefix, so "QNetwork" also covers QNetworkReply and
    // QNetworkAccessManager.
    static const std::vector<std::string> networkHeaders = { "QNetwork", "QWebSocket", "QSsl", "QTcp", "QUdp",
        "QHostAddress", "QCoroNetwork", "QCoroWebSocket", "QAbstractSocket", "QLocalSocket", "QLocalServer" };
    static const std::vector<std::string> osHeaders = { "pulse/", "libsecret/", "X11/", "xcb/", "dbus/",
        "libavformat/", "libavcodec/", "libswscale/", "libavutil/", "cld2/", "QDBus", "QtDBus", "sys/socket.h",
        "sys/ioctl.h", "netinet/", "linux/", "openssl/" };
    static const std::vector<std::string> guiHeaders = { "QtGui", "QtWidgets", "QWidget", "QPainter", "QImage",
        "QFont", "QScreen", "QGuiApplication", "QApplication", "QOpenGL", "QWindow", "QPixmap", "QColor" };

    std::vector<Finding> findings;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const std::string extension = entry.path().extension().string();
        if (extension != ".h" && extension != ".cpp" && extension != ".c")
            continue;
        // A path relative to src/ with forward slashes; a file at the root of src/ gets an empty
        // folder and so the root row.
        const std::string file = fs::relative(entry.path(), root).generic_string();
        const std::string folder = fs::path(file).parent_path().generic_string();
        std::ifstream in(entry.path());
        std::string text;
        int number = 0;
        while (std::getline(in, text)) {
            ++number;
            std::smatch match;
            if (std::regex_search(text, match, quoted)) {
                const std::string include = match[1];
                // The folder of the included header, e.g. "core/base/PreferenceStore.h" gives
                // "core/base", which is what violation compares.
                const std::string target = fs::path(include).parent_path().generic_string();
                // A bare name has no folder to rank, so it is reported and the layer check is
                // skipped.
                if (include.find('/') == std::string::npos) {
                    findings.push_back({ file, number, include, "name the owning folder" });
                    continue;
                }
                // Headers made by the build: configured from "<name>.h.in" in src/, or generated.
                if (!fs::exists(root / include) && !fs::exists(root / (include + ".in"))
                    && !fs::exists(fs::path(SONVELA_GENERATED_DIR) / include)) {
                    findings.push_back({ file, number, include, "no such header in src/" });
                    continue;
                }
                // Reached only for a header that exists in one of the three places above, so a
                // misspelt path is reported as missing rather than as a layering fault.
                if (const std::string why = violation(folder, target); !why.empty())
                    findings.push_back({ file, number, include, why });
            } else if (std::regex_search(text, match, angled)) {
                const std::string include = match[1];
                auto startsWithAny = [&](const std::vector<std::string>& prefixes) {
                    return std::any_of(prefixes.begin(), prefixes.end(),
                        [&](const std::string& prefix) { return include.rfind(prefix, 0) == 0; });
                };
                const int rank = layerOf(folder)->rank;
                // The three checks are independent, so one angled include may yield more than one
                // finding.
                if (startsWithAny(networkHeaders) && !networkAllowed(folder))
                    findings.push_back({ file, number, include, "Qt Network outside net, providers, account" });
                // OS headers are allowed only in platform (rank 6) and in files at the root of
                // src/.
                if (startsWithAny(osHeaders) && rank != 6 && !folder.empty())
                    findings.push_back({ file, number, include, "an OS library outside platform/" });
                // Only core/ and app/ are checked for Gui and Widgets headers; QtGui/qtguiglobal
                // is let through.
                if (startsWithAny(guiHeaders) && (folder.rfind("core/", 0) == 0 || folder.rfind("app/", 0) == 0)
                    && include.rfind("QtGui/qtguiglobal", 0) != 0)
                    findings.push_back({ file, number, include, "Gui or Widgets outside platform/, ui/" });
            }
        }
    }
    return findings;
}

TEST(IncludeDirection, RulesRejectWhatTheLayeringForbids)
{
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    // Each row holds whether violation returns an empty reason for the pair; the last row shows an
    // unlisted folder ranked as the root and so refused from core/base.
    const Case cases[] = {
        { "core/async", "core/base", true },
        { "core/base", "core/async", false },
        { "core/session", "core/audio", false },
        { "core/health", "core/audio", true },
        { "core/voice", "vad", true },
        { "vad", "core/voice", false },
        { "core/providers/relay", "core/net", true },
        { "core/providers/relay", "core/providers/tencent", false },
        { "core/providers/qwen", "core/providers", false },
        { "core/providers", "core/providers/qwen", true },
        { "core/account", "core/history", false },
        { "platform/pulse", "core/capture", true },
        { "core/capture", "platform/pulse", false },
        { "platform/secrets", "platform/dbus", true },
        { "app/session", "app/model", true },
        { "app/model", "ui/overlay", false },
        { "ui/overlay", "app/model", true },
        { "", "validation/fixtures", true },
        { "", "entry", true },
        { "entry", "validation/harness", true },
        { "entry", "ui/shell", true },
        { "entry", "app/shell", true },
        { "app/shell", "validation/harness", false },
        { "app/shell", "ui/shell", false },
        { "app/shell", "entry", false },
        { "app/model", "ui/mainwindow", false },
        { "app/session", "validation/account", false },
        { "ui/shell", "entry", false },
        { "validation/harness", "entry", false },
        { "app/model", "validation/fixtures", false },
        { "ui/overlay", "validation/capture", false },
        { "validation/fixtures", "app/session", true },
        { "validation/capture", "platform/x11", true },
        { "core/base", "elsewhere", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(violation(c.from, c.to).empty(), c.allowed) << c.from << " -> " << c.to;
}

TEST(IncludeDirection, EveryIncludeOfTheSourcesFollowsTheLayering)
{
    // SONVELA_SOURCE_DIR is given by the build; without the tree the test stops here rather than
    // passing on an empty scan.
    const fs::path root = fs::path(SONVELA_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(root)) << root;
    const std::vector<Finding> findings = scan(root);
    // Each finding is its own failure, given as file:line, the include and the reason, so one run
    // lists every offending line.
    for (const Finding& finding : findings)
        ADD_FAILURE() << finding.file << ":" << finding.line << ": \"" << finding.include << "\": " << finding.why;
}

} // namespace
