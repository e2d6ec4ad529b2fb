#include "validation/display/SubtitleDisplayValidation.h"

#include "app/model/AppModel.h"
#include "core/base/Uptime.h"
#include "core/session/TranslationSentence.h"
#include "core/subtitles/RollingSubtitleTimeline.h"
#include "platform/text/QtTextTypesetter.h"
#include "ui/overlay/SubtitleView.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationOutputDirectory.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace sonvela {

namespace {

// 10,000 s after 1970-01-01 00:00:00 UTC: every sentence is accepted and every set of lines taken at
// this time plus a fixed offset, never at the current time.
constexpr double kBaseTime = 10000;
constexpr double kRowWidth = 760;
constexpr double kRowTextWidth = 716;
constexpr double kNarrowWidth = 320;
constexpr double kNarrowTextWidth = 246;
constexpr double kWindowHeight = 240;
constexpr int kSettleMs = 200;

const QStringList& rowTexts()
{
    static const QStringList texts { QStringLiteral("第一行保持位置，后续内容接在下面。"),
        QStringLiteral("第二行接续第一行，不改变上面的文字。"), QStringLiteral("第三行填满后，下一行才触发滚动。"),
        QStringLiteral("第四行从下方进入，最老一行退出。") };
    return texts;
}

const QString revisedFourthRow = QStringLiteral("第四行原位更正，已读内容不会重复。");
const QString nextParagraph = QStringLiteral("新段开始，旧段保留上下文。");
const QString narrowText = QStringLiteral("长句按固定宽度换行，然后依次向下阅读。Emoji 🙂 与 English words 也应正确显示。");

// The platform's description of an error that has only a domain and a code.
ValidationFailure renderFailure(int code)
{
    return ValidationFailure::withoutDescription(SubtitleDisplayValidation::errorDomain, code);
}

TranslationSentence sentence(const QString& id, const QString& source, const QString& target, int64_t start,
    int64_t end, bool isFinal)
{
    TranslationSentence made;
    made.id = id;
    made.sourceText = source;
    made.targetText = target;
    made.startTime = start;
    made.endTime = end;
    made.isFinal = isFinal;
    made.receivedUptime = systemUptime();
    return made;
}

// Turns the event loop for the given time, so that the hidden window lays out and draws.
void spin(int milliseconds)
{
    // A nested loop sleeps between events; processEvents with a time limit would return at once whenever
    // nothing is queued and keep a core busy until the time is up.
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

QJsonArray stringsOf(const std::vector<SubtitleLine>& lines, bool identifiers)
{
    QJsonArray array;
    for (const SubtitleLine& line : lines)
        array.append(identifiers ? line.id : line.text);
    return array;
}

QList<SubtitleLine> listOf(const std::vector<SubtitleLine>& lines)
{
    return QList<SubtitleLine>(lines.begin(), lines.end());
}

// Writes the line and a newline to standard output as one write, after flushing stdio.
void printLine(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fflush(nullptr);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += written;
    }
}

} // namespace

ValidationMode SubtitleDisplayValidation::mode()
{
    ValidationMode mode;
    mode.option = option;
    mode.argumentCount = 1;
    mode.failurePrefix = failurePrefix;
    mode.run = [](QStringList arguments) -> QCoro::Task<void> {
        run(arguments.at(0));
        co_return;
    };
    return mode;
}

void SubtitleDisplayValidation::render(const QList<SubtitleLine>& lines, const QString& name,
    const ValidationOutputDirectory& directory, bool fitsRows, double width, int rows, double fontSize, bool adjusting)
{
    // A display-validation model of its own, over a preference file nobody keeps (it writes none).
    QTemporaryDir scratch;
    ValidationFixture::Knobs knobs;
    knobs.adjustModel = [&](AppModel::Options& options) {
        options.validationFitsRows = fitsRows;
        options.validationRows = rows;
        options.validationFontSize = fontSize;
    };
    ValidationFixture fixture(scratch.filePath(QStringLiteral("preferences.json")), std::move(knobs));
    AppModel& model = fixture.model();
    model.setSubtitleLines(lines);
    model.setIsAdjustingSubtitle(adjusting);

    // Never shown: the view draws its final state at once (no bubble motion, no glint).
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window->setAttribute(Qt::WA_DontShowOnScreen);
    const QRect area(0, 0, int(width), int(kWindowHeight));
    window->setGeometry(area);
    auto* view = new SubtitleView(model, window.get());
    view->setReduceMotion(true);
    view->setGeometry(area);
    view->relayout();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    spin(kSettleMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    const QPixmap picture = view->grab();
    if (picture.isNull())
        throw renderFailure(1);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG") || png.isEmpty())
        throw renderFailure(2);
    directory.writeFile(name + QStringLiteral(".png"), png);
    delete view;
}

void SubtitleDisplayValidation::run(const QString& path)
{
    const ValidationOutputDirectory directory = ValidationOutputDirectory::create(path);
    const auto typesetter = std::make_shared<QtTextTypesetter>();
    RollingSubtitleTimeline timeline(typesetter);
    QJsonArray report;

    // Rows filling and scrolling: one growing sentence, a row every 1.4 s.
    for (int k = 1; k <= 4; ++k) {
        const double at = kBaseTime + (k - 1) * 1.4;
        timeline.accept(sentence(QStringLiteral("demo"), QStringLiteral("demo"), rowTexts().mid(0, k).join(QLatin1Char('\n')),
                            0, k * 1000, false),
            at);
        const std::vector<SubtitleLine> visible = timeline.visibleLines(at, kRowTextWidth, 20, 3);
        render(listOf(visible), QStringLiteral("0%1-rows").arg(k), directory, true, kRowWidth, 3, 20, false);
        report.append(QJsonObject { { QStringLiteral("stage"), k }, { QStringLiteral("texts"), stringsOf(visible, false) },
            { QStringLiteral("ids"), stringsOf(visible, true) } });
    }

    // The fourth row corrected in place.
    QStringList revised = rowTexts().mid(0, 3);
    revised << revisedFourthRow;
    timeline.accept(sentence(QStringLiteral("demo"), QStringLiteral("demo"), revised.join(QLatin1Char('\n')), 0, 4000, true),
        kBaseTime + 4.5);
    render(listOf(timeline.visibleLines(kBaseTime + 4.5, kRowTextWidth, 20, 3)), QStringLiteral("05-revision"), directory,
        true, kRowWidth, 3, 20, false);

    // A new paragraph, on the fitted and on the full background.
    timeline.accept(sentence(QStringLiteral("next"), QStringLiteral("next"), nextParagraph, 4000, 5000, false), kBaseTime + 5.6);
    const QList<SubtitleLine> paragraph = listOf(timeline.visibleLines(kBaseTime + 5.6, kRowTextWidth, 20, 3));
    render(paragraph, QStringLiteral("06-next-paragraph"), directory, true, kRowWidth, 3, 20, false);
    render(paragraph, QStringLiteral("07-full-background"), directory, false, kRowWidth, 3, 20, false);

    // Anchors: none, one line that is not the newest, three lines with only the third newest, and the
    // same three in adjustment mode.
    QList<SubtitleLine> anchors;
    for (int k = 0; k < 3; ++k) {
        const QString& text = rowTexts().at(k);
        anchors.append(SubtitleLine { QStringLiteral("anchor-%1").arg(k), text, int(text.size()), k == 2, 1.0 });
    }
    render({}, QStringLiteral("08-empty-anchor"), directory, true, kRowWidth, 3, 20, false);
    render(anchors.mid(0, 1), QStringLiteral("09-single-anchor"), directory, true, kRowWidth, 3, 20, false);
    render(anchors, QStringLiteral("10-three-anchor"), directory, true, kRowWidth, 3, 20, false);
    render(anchors, QStringLiteral("11-edit-anchor"), directory, true, kRowWidth, 3, 20, true);

    // A narrow panel: rows 2, 3, 4, each at font size 15, then 30.
    for (int rows : { 2, 3, 4 }) {
        for (double fontSize : { 15.0, 30.0 }) {
            RollingSubtitleTimeline narrow(typesetter);
            narrow.accept(sentence(QStringLiteral("narrow"), QStringLiteral("source"), narrowText, 0, 1000, true), kBaseTime);
            render(listOf(narrow.visibleLines(kBaseTime, kNarrowTextWidth, fontSize, rows)),
                QStringLiteral("narrow-%1-rows-%2").arg(rows).arg(int(fontSize)), directory, true, kNarrowWidth, rows,
                fontSize, false);
        }
    }

    directory.writeFile(QStringLiteral("render-report.json"), QJsonDocument(report).toJson(QJsonDocument::Indented));
    printLine(QStringLiteral("字幕显示已离线渲染：") + directory.path());
}

} // namespace sonvela
