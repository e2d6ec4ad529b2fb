// Two minutes of scripted audio through a relay session while the loopback relay drops the connection,
// stalls, sends garbage and refuses content at moments drawn from a seeded generator. The audio runs on
// the stepped clock, so the run takes a few seconds of wall time; every wait on the relay is bounded.
// Afterwards every final caption the relay sent is shown exactly once and in order, every fault was
// handled as exactly one failure, and the session either still runs or stopped with a message.

#include "support/relay/RelaySessionHarness.h"
#include "support/session/ScriptedLevels.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <random>

namespace sonvela::test {
namespace {

constexpr int packets = 1200; // 2 minutes of 100 ms packets
constexpr int waitMs = 10000;

// What the relay does at one moment of the run.
enum class Move { nothing, caption, drop, garbage, refusal, stall };

// Draws the relay's moves and the audio levels from a seed.
class ChaoticScript {
public:
    explicit ChaoticScript(unsigned seed)
        : m_random(seed)
    {
    }

    Move nextMove()
    {
        const int roll = draw(1000);
        if (roll < 80)
            return Move::caption;
        if (roll < 90)
            return Move::drop;
        if (roll < 100)
            return Move::garbage;
        if (roll < 106)
            return Move::refusal;
        if (roll < 114)
            return Move::stall;
        return Move::nothing;
    }
    // Mostly sound, sometimes a short quiet stretch.
    double nextLevel()
    {
        if (m_quietLeft > 0) {
            --m_quietLeft;
            return quiet;
        }
        if (draw(100) < 4)
            m_quietLeft = 2 + draw(4);
        return loud;
    }
    bool chance(int percent) { return draw(100) < percent; }
    int draw(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(m_random); }

private:
    std::mt19937 m_random;
    int m_quietLeft = 0;
};

struct RunOutcome {
    int faults = 0;
    int stalls = 0;
    int captions = 0;
    int packetsDelivered = 0;
};

class ReliabilityRun {
public:
    explicit ReliabilityRun(unsigned seed)
        : m_script(seed)
    {
    }

    RunOutcome run()
    {
        RunOutcome outcome;
        m_session.harness.start();
        EXPECT_TRUE(model().running());
        if (!model().running())
            return outcome;

        int stallLeft = 0;
        for (int packet = 0; packet < packets && model().running() && !m_broken; ++packet) {
            SessionRuntime& session = model().session();
            // While the gate waits for a boundary the listener has moved on to something quiet.
            const double level = session.contentRecovery.waitingForBoundary() ? quiet : m_script.nextLevel();
            m_session.capture(level);
            ++outcome.packetsDelivered;
            // A connection under way completes before the next packet, so that the run does not depend
            // on how fast the relay answers.
            if (session.connectingClient)
                runUntil([&session] { return session.connectingClient == nullptr; }, waitMs);

            if (stallLeft > 0) {
                if (--stallLeft == 0)
                    resume(outcome);
                continue;
            }
            if (!healthy())
                continue;
            switch (m_script.nextMove()) {
            case Move::nothing:
                break;
            case Move::caption:
                caption(outcome);
                break;
            case Move::drop:
                fault(outcome, { RelayAction::abort() });
                break;
            case Move::garbage:
                // Sometimes a final caption arrives right before the garbage: it must still count.
                if (m_script.chance(50)) {
                    fault(outcome, { finalCaption(), RelayAction::rawText(QStringLiteral("{\"type\": \"caption\", ")) });
                    ++outcome.captions;
                } else {
                    fault(outcome, { RelayAction::rawText(QStringLiteral("\x01garbage")) });
                }
                break;
            case Move::refusal:
                fault(outcome, { RelayAction::error(QStringLiteral("content_check_blocked")) });
                break;
            case Move::stall:
                m_session.relay.stallReading();
                ++outcome.stalls;
                stallLeft = 5 + m_script.draw(15);
                break;
            }
        }
        if (stallLeft > 0) {
            m_session.relay.resumeReading();
            runUntil([this] { return !model().running() || model().session().translator == nullptr || captionsSettled(); }, waitMs);
        }
        return outcome;
    }

    AppModel& model() { return *m_session.harness.model; }
    RelaySessionHarness& session() { return m_session; }

    // The texts of the final captions the relay sent, over all its connections, in order.
    QStringList finalsSent() const
    {
        QStringList texts;
        for (int index = 0; index < m_session.relay.connectionCount(); ++index) {
            for (const QString& text : m_session.relay.connection(index).sentTexts) {
                const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
                if (object.value(QStringLiteral("type")).toString() == QStringLiteral("caption")
                    && object.value(QStringLiteral("is_final")).toBool())
                    texts.append(object.value(QStringLiteral("text")).toString());
            }
        }
        return texts;
    }

private:
    // The session's provider is connected on the relay's newest connection.
    bool healthy()
    {
        if (!model().running() || !model().session().translator)
            return false;
        return m_session.relay.check([](const RelayConnectionRecord& record) { return record.start && !record.disconnected; });
    }

    bool captionsSettled() { return model().subtitleHistory().size() == m_sentFinals; }

    RelayAction finalCaption()
    {
        ++m_sentFinals;
        ++m_sentenceOnConnection;
        return RelayAction::caption(QStringLiteral("s%1").arg(m_sentenceOnConnection),
            QStringLiteral("第%1句。").arg(m_sentFinals), true, QStringLiteral("sentence %1").arg(m_sentFinals));
    }

    void caption(RunOutcome& outcome)
    {
        QList<RelayAction> actions;
        if (m_script.chance(50))
            actions.append(RelayAction::caption(QStringLiteral("s%1").arg(m_sentenceOnConnection + 1),
                QStringLiteral("第%1句").arg(m_sentFinals + 1), false));
        actions.append(finalCaption());
        m_session.relay.perform(actions);
        ++outcome.captions;
        // A caption the relay sent on a healthy connection must arrive.
        settle(runUntil([this] { return captionsSettled(); }, waitMs), "caption shown");
    }

    void fault(RunOutcome& outcome, QList<RelayAction> actions)
    {
        // An unfinished sentence is cut off by the fault now and then.
        if (m_script.chance(30))
            actions.prepend(RelayAction::caption(QStringLiteral("s%1").arg(m_sentenceOnConnection + 1),
                QStringLiteral("未完"), false));
        m_session.relay.perform(actions);
        ++outcome.faults;
        settle(runUntil([this] { return !model().running() || model().session().translator == nullptr; }, waitMs),
            "fault handled");
        settle(runUntil([this] { return captionsSettled(); }, waitMs), "caption before the fault shown");
        m_sentenceOnConnection = 0;
    }

    // Ends a stall: the relay reads what waited, or drops the connection.
    void resume(RunOutcome& outcome)
    {
        if (!m_script.chance(30)) {
            m_session.relay.resumeReading();
            return;
        }
        m_session.relay.resumeReading({ RelayAction::abort() });
        ++outcome.faults;
        settle(runUntil([this] { return !model().running() || model().session().translator == nullptr; }, waitMs),
            "dropped stall handled");
        m_sentenceOnConnection = 0;
    }

    // A wait that ran out ends the run: the session is broken, and further waits would only add time.
    void settle(bool settled, const char* what)
    {
        EXPECT_TRUE(settled) << what;
        if (!settled)
            m_broken = true;
    }

    RelaySessionHarness m_session;
    ChaoticScript m_script;
    qsizetype m_sentFinals = 0;
    int m_sentenceOnConnection = 0;
    bool m_broken = false;
};

int countOf(const std::vector<QJsonObject>& rows, const char* event)
{
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [event](const QJsonObject& row) {
        return row.value(QStringLiteral("event")).toString() == QLatin1String(event);
    }));
}

TEST(SessionReliabilityTest, TwoMinutesOfAnUnreliableRelay)
{
    for (const unsigned seed : { 7u, 2026u, 424242u }) {
        SCOPED_TRACE(seed);
        ReliabilityRun run(seed);
        const RunOutcome outcome = run.run();
        AppModel& model = run.model();
        RelaySessionHarness& session = run.session();

        // The run met every kind of trouble and went on through most of them.
        EXPECT_GE(outcome.faults, 3);
        EXPECT_GE(outcome.captions, 5);

        // Each caption shown once, none lost, in the order the relay sent them; unfinished ones never.
        const QStringList sent = run.finalsSent();
        QStringList shown;
        for (const SubtitleRecord& record : model.subtitleHistory())
            shown.append(record.text);
        EXPECT_EQ(shown, sent);
        EXPECT_EQ(shown.size(), outcome.captions);
        QStringList rows;
        for (const SubtitleLine& line : model.subtitleLines()) {
            EXPECT_FALSE(rows.contains(line.text)) << line.text.toStdString();
            rows.append(line.text);
        }

        // Every fault handled as exactly one failure.
        const std::vector<QJsonObject> trace = session.harness.traceRows();
        const int handled = countOf(trace, "translation_recovery_scheduled") + countOf(trace, "content_recovery_waiting")
            + countOf(trace, "translation_failure");
        EXPECT_EQ(handled, outcome.faults);
        for (int index = 0; index < session.relay.connectionCount(); ++index)
            EXPECT_TRUE(session.relay.connection(index).violations.isEmpty()) << index;

        // The session runs, or it stopped and says why.
        if (model.running()) {
            EXPECT_EQ(outcome.packetsDelivered, packets);
            EXPECT_FALSE(model.session().startupFailure);
            session.harness.stop();
            EXPECT_EQ(model.status(), QStringLiteral("已停止"));
        } else {
            ASSERT_TRUE(model.session().startupFailure);
            EXPECT_EQ(model.status(), QStringLiteral("翻译失败：") + *model.session().startupFailure);
            EXPECT_EQ(countOf(trace, "translation_failure"), 1);
        }
    }
}

} // namespace
} // namespace sonvela::test
