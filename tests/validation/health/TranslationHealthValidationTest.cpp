#include "validation/health/TranslationHealthValidation.h"

#include <gtest/gtest.h>

namespace sonvela {
namespace {

// The real monitor with one planted fault: a repeated caption text refreshes the result time (it is
// handed on under a fresh id), and optionally the mode set by the session controller is ignored.
class PlantedMonitor {
public:
    static inline bool refreshOnRepeat = false;
    static inline bool ignoreMode = false;

    void setDetectorAvailable(bool available) { m_monitor.setDetectorAvailable(available); }
    void setMode(TranslationActivityState mode)
    {
        if (!ignoreMode)
            m_monitor.setMode(mode);
    }
    void beginConnection(double at, bool requiresServerProgress) { m_monitor.beginConnection(at, requiresServerProgress); }
    void connected(double at) { m_monitor.connected(at); }
    void audioSent(int64_t bytes, double at) { m_monitor.audioSent(bytes, at); }
    void serverProgress(int64_t milliseconds, double at) { m_monitor.serverProgress(milliseconds, at); }
    void voice(const LocalVoiceObservation& observation) { m_monitor.voice(observation); }
    void caption(const QString& id, const QString& text, double at)
    {
        const bool repeated = m_texts.value(id) == text && !text.isEmpty();
        m_texts.insert(id, text);
        m_monitor.caption(repeated && refreshOnRepeat ? id + QStringLiteral("-again-") + QString::number(++m_repeats) : id,
            text, at);
    }
    TranslationHealthSnapshot snapshot(double at, double pendingMs) const { return m_monitor.snapshot(at, pendingMs); }
    TranslationActivityState state(double at, double pendingMs) const { return m_monitor.state(at, pendingMs); }

private:
    TranslationHealthMonitor m_monitor;
    QHash<QString, QString> m_texts;
    int m_repeats = 0;
};

struct Planted {
    bool refreshOnRepeat;
    bool ignoreMode;
    const char* expected; // the thrown description
};

TEST(TranslationHealthValidation, TheMonitorPassesAllThirtySixAssertions)
{
    TranslationHealthValidation validation;
    EXPECT_EQ(validation.run(), 36);
    EXPECT_TRUE(validation.failures.isEmpty()) << validation.failures.join(QStringLiteral("; ")).toStdString();
    EXPECT_EQ(validation.assertions, 36);
}

TEST(TranslationHealthValidation, APlantedWrongVerdictIsListedInOneError)
{
    const Planted cases[] = {
        { true, false, "Health check line 42: receiving != waiting" },
        // Every failed assertion is listed, in order, joined by "; "; assertion 81 fails once per mode
        // (the fifth mode, connecting, is what the monitor reports anyway after the connection began).
        { false, true,
            "Health check line 81: receiving != paused; Health check line 81: receiving != restricted; "
            "Health check line 81: receiving != failed; Health check line 81: receiving != idle; "
            "Health check line 81: receiving != connecting" },
        { true, true, nullptr },
    };
    for (const Planted& planted : cases) {
        PlantedMonitor::refreshOnRepeat = planted.refreshOnRepeat;
        PlantedMonitor::ignoreMode = planted.ignoreMode;
        BasicTranslationHealthValidation<PlantedMonitor> validation;
        try {
            validation.run();
            ADD_FAILURE() << "a planted fault passed";
        } catch (const ValidationFailure& failure) {
            EXPECT_EQ(failure.domain(), QStringLiteral("HealthValidation"));
            EXPECT_EQ(failure.code(), 1);
            EXPECT_EQ(failure.errorDescription(), validation.failures.join(QStringLiteral("; ")));
            if (planted.expected)
                EXPECT_EQ(failure.errorDescription().toStdString(), planted.expected);
            else
                EXPECT_TRUE(failure.errorDescription().startsWith(QStringLiteral("Health check line 42: receiving != waiting; Health check line 81:")))
                    << failure.errorDescription().toStdString();
        }
        // Every test runs to its end: the count is the same whatever failed.
        EXPECT_EQ(validation.assertions, 36);
    }
    PlantedMonitor::refreshOnRepeat = false;
    PlantedMonitor::ignoreMode = false;
}

} // namespace
} // namespace sonvela
