// What one large incoming message costs in memory, from the socket to the provider's sentence: a result
// whose message is just under the provider's cap arrives from the loopback service, and the main thread's
// peak heap growth until the sentence has been reported is read, as a multiple of the message's bytes
// ("growth_per_message_byte"). The service runs in a thread of its own; only the main thread's heap is
// counted, which is where the socket is read and the message parsed and handled.
//
// The count comes from this program's own malloc family, which hands every call to the C library's and
// adds up the usable sizes of the blocks the main thread allocates and frees while counting is on.

#include "core/providers/qwen/AlibabaLiveTranslateProvider.h"
#include "core/providers/tencent/TencentProvider.h"
#include "core/providers/tencent/TranslationClient.h"

#include "support/core/BenchmarkApplication.h"
#include "support/qwen/QwenProviderHarness.h"
#include "support/tencent/LoopbackTencentServer.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// Touched only by the counted thread while counting is on.
struct HeapCount {
    std::atomic<bool> on { false };
    pthread_t thread {};
    int64_t live = 0;
    int64_t peak = 0;
};
HeapCount heapCount;

bool counted()
{
    return heapCount.on.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), heapCount.thread);
}

void countAllocated(void* block)
{
    if (block == nullptr || !counted())
        return;
    heapCount.live += static_cast<int64_t>(malloc_usable_size(block));
    heapCount.peak = std::max(heapCount.peak, heapCount.live);
}

void countFreed(void* block)
{
    if (block != nullptr && counted())
        heapCount.live -= static_cast<int64_t>(malloc_usable_size(block));
}

} // namespace

extern "C" {

void* malloc(size_t size)
{
    void* block = __libc_malloc(size);
    countAllocated(block);
    return block;
}

void* calloc(size_t count, size_t size)
{
    void* block = __libc_calloc(count, size);
    countAllocated(block);
    return block;
}

void* realloc(void* block, size_t size)
{
    countFreed(block);
    void* moved = __libc_realloc(block, size);
    // A failed realloc leaves the block as it was.
    countAllocated(moved != nullptr || size == 0 ? moved : block);
    return moved;
}

void free(void* block)
{
    countFreed(block);
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size)
{
    void* block = __libc_memalign(alignment, size);
    countAllocated(block);
    return block;
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* block = memalign(alignment, size);
    if (block == nullptr)
        return ENOMEM;
    *result = block;
    return 0;
}

void* valloc(size_t size)
{
    return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

void* pvalloc(size_t size)
{
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return memalign(page, (size + page - 1) / page * page);
}

} // extern "C"

namespace {

using namespace sonvela;
using namespace sonvela::test;

// Counts sentences without keeping them.
struct CountingRecorder {
    std::vector<TranslationEvent> events; // never filled; the harness reads its size
    int sentences = 0;
    int failures = 0;
    QString lastFailure;

    RealtimeProviderCallbacks callbacks()
    {
        RealtimeProviderCallbacks callbacks;
        callbacks.onEvent = [this](const TranslationEvent& event) {
            if (event.sentence())
                ++sentences;
        };
        callbacks.onFailure = [this](const QString& message) {
            ++failures;
            lastFailure = message;
        };
        return callbacks;
    }
};

// The text of the result: ASCII, or three-byte characters.
enum class Text { ascii, cjk };

QString resultText(Text kind, qint64 bytes)
{
    return kind == Text::ascii ? QString(bytes, u'x') : QString(bytes / 3, QChar(0x5B57));
}

// Sends the prepared result and reports the main thread's peak heap growth, until its sentence has been
// reported, per byte of the message.
template <typename Server, typename Action>
void measure(benchmark::State& state, Server& server, CountingRecorder& recorder, const Action& action, qint64 cap)
{
    const qint64 bytes = action.text.toUtf8().size();
    if (bytes > cap) {
        state.SkipWithError("the message is over the cap");
        return;
    }
    const int before = recorder.sentences;
    heapCount.thread = pthread_self();
    heapCount.live = 0;
    heapCount.peak = 0;
    heapCount.on = true;
    // The action stays referenced here, so the service thread's copies never free a block counted here.
    server.perform(action);
    const bool received = runUntil([&] { return recorder.sentences > before || recorder.failures > 0; }, 60000);
    heapCount.on = false;
    if (!received || recorder.failures > 0) {
        static std::string failure;
        failure = "the result did not arrive: " + recorder.lastFailure.toStdString();
        state.SkipWithError(failure.c_str());
        return;
    }
    state.counters["message_bytes"] = static_cast<double>(bytes);
    state.counters["peak_growth_bytes"] = static_cast<double>(heapCount.peak);
    state.counters["growth_per_message_byte"] = static_cast<double>(heapCount.peak) / static_cast<double>(bytes);
}

// Room for the envelope: the message stays under the cap.
constexpr qint64 kEnvelopeBytes = 512;
// The service sends in frames of about half a megabyte, ending between three-byte characters.
constexpr qint64 kFrameBytes = 3 * 174762;

void qwenResult(benchmark::State& state)
{
    ensureApplication();
    const auto kind = static_cast<Text>(state.range(0));
    LoopbackQwenServer server;
    AlibabaLiveTranslateProvider provider(AlibabaLiveTranslateProvider::modelID.toString(), loopbackOptions(server));
    CountingRecorder recorder;
    if (connectNow(provider, qwenConfiguration(), recorder) != std::nullopt) {
        state.SkipWithError("connect failed");
        return;
    }
    const qint64 cap = AlibabaLiveTranslateProvider::maximumIncomingMessageBytes;
    int response = 0;
    for (auto _ : state) {
        const QwenAction action = QwenAction::inFrames(QwenAction::json({ { "type", "response.text.text" },
            { "response_id", QStringLiteral("r%1").arg(++response) }, { "text", resultText(kind, cap - kEnvelopeBytes) } }),
            kFrameBytes);
        measure(state, server, recorder, action, cap);
    }
    provider.cancel();
}
BENCHMARK(qwenResult)->ArgName("cjk")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void tencentResult(benchmark::State& state)
{
    ensureApplication();
    const auto kind = static_cast<Text>(state.range(0));
    LoopbackTencentServer server;
    TranslationClient::Options options;
    options.endpoint.scheme = QStringLiteral("ws");
    options.endpoint.host = QStringLiteral("127.0.0.1");
    options.endpoint.port = server.port();
    TencentProvider provider(options);
    RealtimeProviderConfiguration configuration;
    configuration.sourceLanguage = SourceLanguage::english;
    configuration.targetLanguage = QStringLiteral("zh");
    configuration.modelID = QStringLiteral("hunyuan-translation-lite");
    configuration.authentication.value
        = RealtimeProviderAuthentication::Tencent { "1300000001", "AKIDloopback", "loopback-secret-key" };
    CountingRecorder recorder;
    if (connectNow(provider, configuration, recorder) != std::nullopt) {
        state.SkipWithError("connect failed");
        return;
    }
    const qint64 cap = TranslationClient::maximumIncomingMessageBytes;
    int sentence = 0;
    for (auto _ : state) {
        const TencentAction action = TencentAction::inFrames(TencentAction::result(QString::number(++sentence), 0, 100,
            QStringLiteral("source"), resultText(kind, cap - kEnvelopeBytes), true), kFrameBytes);
        measure(state, server, recorder, action, cap);
    }
    provider.cancel();
}
BENCHMARK(tencentResult)->ArgName("cjk")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
