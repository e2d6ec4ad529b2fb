// Cost of one subtitle update on the real typesetter: a sentence event accepted into the rolling
// timeline followed by the window query, on a 900-point panel with 4 rows and 32 held sentences of
// mixed Chinese and Latin text.
#include "core/subtitles/RollingSubtitleTimeline.h"
#include "core/subtitles/SubtitlePagination.h"
#include "core/subtitles/SubtitleTimeline.h"
#include "platform/text/QtTextTypesetter.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <vector>

namespace {

constexpr double kPanelWidth = 900;
constexpr double kFontSize = 24;
constexpr int kRows = 4;
constexpr int kHeldSentences = 32;

void ensureGuiApplication()
{
    if (QGuiApplication::instance() != nullptr)
        return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "SubtitleTimelineBench";
    static char* argv[] = { name, nullptr };
    new QGuiApplication(argc, argv); // lives for the whole program
}

const QStringList& phrases()
{
    static const QStringList texts = {
        QStringLiteral("今天我们来讨论一下实时字幕的排版性能，"),
        QStringLiteral("especially when English words like latency and throughput appear "),
        QStringLiteral("在中文句子中间，而且数字 2025 和 Qt 6.4 也会出现。"),
        QStringLiteral("The speaker continues with a longer explanation of the pipeline "),
        QStringLiteral("以及每个环节的延迟预算，大约一百毫秒左右。"),
    };
    return texts;
}

// Sentence `index` as it reads after `length` characters (a growing partial) or whole (a final).
sonvela::TranslationSentence sentence(int index, int length, bool isFinal)
{
    const QString whole = phrases()[index % phrases().size()] + phrases()[(index + 2) % phrases().size()];
    sonvela::TranslationSentence s;
    s.id = QStringLiteral("s%1").arg(index);
    s.sourceText = QStringLiteral("source text of sentence %1").arg(index);
    s.targetText = whole.left(length);
    s.isFinal = isFinal;
    s.startTime = index * 4000;
    s.endTime = index * 4000 + length * 100;
    return s;
}

int wholeLength(int index)
{
    return static_cast<int>(sentence(index, 100000, true).targetText.size());
}

// The stream of sentence events: each sentence grows three characters per event, then turns final.
class EventStream {
public:
    explicit EventStream(int firstIndex)
        : m_index(firstIndex)
    {
    }

    sonvela::TranslationSentence next()
    {
        const int whole = wholeLength(m_index);
        if (m_length >= whole) {
            sonvela::TranslationSentence final = sentence(m_index, whole, true);
            ++m_index;
            m_length = 0;
            return final;
        }
        m_length = std::min(m_length + 3, whole);
        return sentence(m_index, m_length, false);
    }

private:
    int m_index;
    int m_length = 0;
};

sonvela::RollingSubtitleTimeline heldTimeline(const std::shared_ptr<const sonvela::SubtitleTypesetter>& typesetter,
    double& now)
{
    sonvela::RollingSubtitleTimeline timeline(typesetter);
    for (int i = 0; i < kHeldSentences; ++i) {
        timeline.accept(sentence(i, wholeLength(i), true), now);
        timeline.visibleLines(now, kPanelWidth, kFontSize, kRows);
        now += 1.5;
    }
    return timeline;
}

void BM_RollingAcceptAndVisibleLines(benchmark::State& state)
{
    ensureGuiApplication();
    const auto typesetter = std::make_shared<sonvela::QtTextTypesetter>();
    double now = 1000;
    sonvela::RollingSubtitleTimeline timeline = heldTimeline(typesetter, now);
    EventStream events(kHeldSentences);
    for (auto _ : state) {
        timeline.accept(events.next(), now);
        benchmark::DoNotOptimize(timeline.visibleLines(now, kPanelWidth, kFontSize, kRows));
        now += 0.25;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RollingAcceptAndVisibleLines);

// A maintenance tick without new content: only the window query.
void BM_RollingVisibleLinesOnly(benchmark::State& state)
{
    ensureGuiApplication();
    const auto typesetter = std::make_shared<sonvela::QtTextTypesetter>();
    double now = 1000;
    sonvela::RollingSubtitleTimeline timeline = heldTimeline(typesetter, now);
    for (auto _ : state) {
        benchmark::DoNotOptimize(timeline.visibleLines(now, kPanelWidth, kFontSize, kRows));
        now += 0.25;
    }
}
BENCHMARK(BM_RollingVisibleLinesOnly);

// A change of font size: all 32 sentences broken again.
void BM_RollingReflowAfterFontChange(benchmark::State& state)
{
    ensureGuiApplication();
    const auto typesetter = std::make_shared<sonvela::QtTextTypesetter>();
    double now = 1000;
    sonvela::RollingSubtitleTimeline timeline = heldTimeline(typesetter, now);
    bool larger = false;
    for (auto _ : state) {
        larger = !larger;
        benchmark::DoNotOptimize(timeline.visibleLines(now, kPanelWidth, larger ? kFontSize + 2 : kFontSize, kRows));
    }
}
BENCHMARK(BM_RollingReflowAfterFontChange);

// The clause view of a growing partial (pagination included).
void BM_ClauseAcceptAndVisibleLines(benchmark::State& state)
{
    ensureGuiApplication();
    const auto typesetter = std::make_shared<sonvela::QtTextTypesetter>();
    sonvela::SubtitleTimeline timeline(typesetter, true, false);
    EventStream events(0);
    double now = 1000;
    for (auto _ : state) {
        timeline.accept(events.next(), now);
        benchmark::DoNotOptimize(timeline.visibleLines(now, kPanelWidth, kFontSize, 3));
        now += 0.25;
    }
}
BENCHMARK(BM_ClauseAcceptAndVisibleLines);

} // namespace
