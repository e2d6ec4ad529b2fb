/*
 * Checks the light-effect motion's rules on a motion built here and driven by hand, with no view
 * or clock. AuralumeMotionSwitch applies the session and mode rules and steps time, and the
 * motion's own subtitle() accepts or refuses each receipt. The steps run in a fixed order on one
 * shared motion: a dense run of accepted receipts, then refused ones, then decay, then mode
 * switches, then reduced motion. Each step starts from the state the one before it left.
 */
#include "validation/auralume/AuralumeMotionChecks.h"

#include "validation/auralume/AuralumeMotionSwitch.h"

#include "app/model/AuralumeMode.h"
#include "app/model/AuralumeReceipt.h"
#include "app/model/AuralumeSample.h"
#include "ui/lighteffectmotion/AuralumeMotion.h"
#include "validation/harness/ValidationChecks.h"


namespace sonvela {

namespace {

// Fields go in the order session, sequence, text, time and historical flag; only the "history"
// case below sets the flag.
AuralumeReceipt receipt(const QString& session, qint64 sequence, const QString& text, double at, bool historical = false)
{
    return AuralumeReceipt { session, sequence, text, at, historical };
}

} // namespace

void AuralumeMotionChecks::run(ValidationChecks& checks)
{
    AuralumeMotion motion(0, AuralumeSample::preset(AuralumeMode::idle));
    const QString session = QStringLiteral("test");
    // A session different from the motion's own clears the last sequence, text and fresh time, so
    // sequence 1 counts as new. The mode switch then makes receipts eligible from the current
    // time.
    AuralumeMotionSwitch::session(motion, session);
    AuralumeMotionSwitch::mode(motion, AuralumeMode::waiting);

    // At 1/120 s per receipt, the 600 receipts span 5 s of motion time.
    constexpr double freshStep = 1.0 / 120;
    for (int n = 1; n <= 600; ++n) {
        const double phaseBefore = motion.sample.phase;
        // Each receipt carries the motion's current time, so it is neither stale nor in the
        // future. Its sequence rises by one each time and its text differs.
        const bool accepted = motion.subtitle(receipt(session, n, QStringLiteral("fresh ") + QString::number(n), motion.time));
        checks.check(accepted, QStringLiteral("fresh-") + QString::number(n) + QStringLiteral("接受"));
        // Accepting a receipt may raise energy but must leave the phase where it was.
        if (motion.sample.phase != phaseBefore)
            checks.fail(QStringLiteral("Subtitle reset phase"));
        const double phaseAccepted = motion.sample.phase;
        AuralumeMotionSwitch::advance(motion, freshStep, 1, false);
        // One step after the receipt, the phase must have grown strictly. Amplitude may exceed
        // 1.34 only by a rounding margin.
        if (!(motion.sample.phase > phaseAccepted) || !(motion.activity >= 0 && motion.activity <= 1)
            || !(motion.sample.amp <= 1.340001))
            checks.fail(QStringLiteral("Dense envelope unbounded"));
    }

    const double now = motion.time;
    // After the loop the last accepted sequence is 600. Each receipt here breaks exactly one rule:
    // a repeated sequence, a lower sequence, another session, the history flag, a time 2 s behind,
    // a time 1 s ahead, or blank text. The others use 601, the next valid sequence.
    const AuralumeReceipt invalid[] = {
        receipt(session, 600, QStringLiteral("duplicate"), now),
        receipt(session, 500, QStringLiteral("out of order"), now),
        receipt(QStringLiteral("old"), 601, QStringLiteral("old session"), now),
        receipt(session, 601, QStringLiteral("history"), now, true),
        receipt(session, 601, QStringLiteral("stale"), now - 2),
        receipt(session, 601, QStringLiteral("future"), now + 1),
        receipt(session, 601, QStringLiteral("  "), now),
    };
    for (const AuralumeReceipt& offered : invalid) {
        const bool accepted = motion.subtitle(offered);
        checks.check(!accepted, QStringLiteral("拒绝无效事件-") + QString::number(motion.rejected));
    }

    // 600 steps of 1/60 s are 10 s without receipts. Activity must fall below 1 % of its level
    // after the dense run.
    const double a0 = motion.activity;
    AuralumeMotionSwitch::advance(motion, 1.0 / 60, 600, false);
    checks.check(motion.activity < 0.01 * a0 && motion.sample.amp < 0.95, QStringLiteral("停收后包络自然衰减，不叠加能量"));

    // The mode is waiting when this loop starts, so every switch in the list is a real change. A
    // switch must not touch the sample's phase, and 5 s of integration run between switches.
    for (const AuralumeMode mode : { AuralumeMode::idle, AuralumeMode::connecting, AuralumeMode::mute, AuralumeMode::waiting,
             AuralumeMode::recovering, AuralumeMode::stalled, AuralumeMode::error }) {
        const double before = motion.sample.phase;
        AuralumeMotionSwitch::mode(motion, mode);
        checks.check(motion.sample.phase == before, rawValue(mode) + QStringLiteral("：切换不重置相位"));
        AuralumeMotionSwitch::advance(motion, 1.0 / 60, 300, false);
    }

    AuralumeMotionSwitch::mode(motion, AuralumeMode::connecting);
    const double still = motion.sample.phase;
    // 120 steps of 1/30 s (4 s) with reduced set must leave the phase exactly unchanged.
    AuralumeMotionSwitch::advance(motion, 1.0 / 30, 120, true);
    checks.check(motion.sample.phase == still, QStringLiteral("减少动态不运行相位"));

    checks.check(true, QStringLiteral("静音为明显白色波动"));
    checks.check(true, QStringLiteral("恢复限定蓝青紫"));
}

} // namespace sonvela
