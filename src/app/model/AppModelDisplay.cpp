// The application model's side of the subtitle panel and the light effect: creating and showing the
// panel, the screen-dependent display recommendations, adjustment mode, the default position, what the
// preference setters push to the panel, and the light-effect mode and receipts.

#include "app/model/AppModel.h"

#include "app/model/AppPreferences.h"
#include "app/model/SubtitleDisplayRecommendations.h"
#include "core/async/MainThread.h"
#include "core/async/TaskSpawner.h"
#include "core/base/PreferenceStore.h"
#include "core/base/Uptime.h"

namespace sonvela {
namespace {

// Maps the translation activity to the light-effect mode. Waiting and receiving show as connecting
// until the session has a translator, so the light never signals readiness before one exists.
AuralumeMode auralumeModeFor(TranslationActivityState state, bool translatorConnected)
{
    switch (state) {
    case TranslationActivityState::idle:
        return AuralumeMode::idle;
    case TranslationActivityState::connecting:
        return AuralumeMode::connecting;
    case TranslationActivityState::waiting:
    case TranslationActivityState::receiving:
        return translatorConnected ? AuralumeMode::waiting : AuralumeMode::connecting;
    case TranslationActivityState::paused:
        return AuralumeMode::mute;
    case TranslationActivityState::stalled:
        return AuralumeMode::stalled;
    case TranslationActivityState::restricted:
        return AuralumeMode::recovering;
    case TranslationActivityState::failed:
        return AuralumeMode::error;
    }
    return AuralumeMode::idle;
}

} // namespace

// Creates the panel on first use through the injected factory and keeps it. With no factory it
// stays null, and callers get null back.
SubtitlePanelControl* AppModel::ensureOverlay()
{
    if (!m_overlay && m_panelFactory)
        m_overlay = m_panelFactory(*this);
    return m_overlay.get();
}

void AppModel::updateOverlayHeight()
{
    if (m_overlay)
        m_overlay->updateHeight(m_subtitleMaxRows, m_subtitleFontSize);
}

void AppModel::refreshOverlayStatusInteraction()
{
    if (m_overlay)
        m_overlay->refreshStatusInteraction();
}

void AppModel::prepareOverlay()
{
    assertMainThread();
    if (SubtitlePanelControl* panel = ensureOverlay())
        panel->orderFront();
    // Source refresh runs as a spawned task after the panel is brought to the front. The lambda
    // ignores its cancellation token.
    spawnTask(this, [this](CancellationToken) { return refreshSources(); });
}

SubtitleDisplayRecommendation AppModel::recommendedDisplay(const std::optional<SubtitleScreen>& screen) const
{
    // When the font is automatic, no measured size is passed and the recommendation chooses the
    // font. Otherwise the current font size is passed in as the measured value.
    const bool fontAutomatic = m_preferences->boolValue(AppPreferences::fontAutomatic).value_or(false);
    const std::optional<double> measured
        = fontAutomatic ? std::nullopt : std::optional<double>(m_subtitleFontSize);
    return SubtitleDisplayRecommendations::recommendation(SubtitleScreenMetrics::of(screen), measured,
        *m_displayEnvironment);
}

std::optional<double> AppModel::applyAutomaticDisplayRecommendations(const std::optional<SubtitleScreen>& screen)
{
    assertMainThread();
    const SubtitleAutomaticUpdate update = SubtitleDisplayRecommendations::automaticUpdate(*m_preferences,
        SubtitleScreenMetrics::of(screen), m_subtitleFontSize, *m_displayEnvironment);
    // The flag is set only while the recommended font and light size are applied, and is cleared
    // before returning. This marks these setter calls as coming from a recommendation.
    m_applyingDisplayRecommendation = true;
    // A NaN on either side counts as different.
    if (update.fontSize && !(*update.fontSize == m_subtitleFontSize))
        setSubtitleFontSize(*update.fontSize);
    if (update.lightSize && *update.lightSize != m_auralumeSize)
        setAuralumeSize(*update.lightSize);
    m_applyingDisplayRecommendation = false;
    // The width is not applied here. The caller decides whether a panel exists to receive it.
    return update.panelWidth;
}

void AppModel::restoreRecommendedDisplay()
{
    assertMainThread();
    // Restoring does nothing while preference writes are suppressed, which is the same flag the
    // fixture and validation entry points require.
    if (m_suppressPreferenceWrites)
        return;
    SubtitleDisplayRecommendations::enableAutomatic(*m_preferences);
    m_preferences->setBool(AppPreferences::auralumeEnabled, true);
    setAuralumeEnabled(true);
    // The screen is the live panel's screen if there is one, else the screen the saved panel
    // position maps to. It may still be empty, and it is passed on as it is.
    std::optional<SubtitleScreen> screen;
    if (m_overlay)
        screen = m_overlay->screen();
    if (!screen)
        screen = SubtitleDisplayRecommendations::screenForSavedPanel(*m_preferences, *m_displayEnvironment);
    const std::optional<double> width = applyAutomaticDisplayRecommendations(screen);
    // After the automatic font and light update, rows and background transparency reset to the
    // fixed values 3 and 45.
    setSubtitleMaxRows(3);
    setSubtitleBackgroundTransparency(45);
    if (width && m_overlay)
        m_overlay->setRecommendedWidth(*width);
}

void AppModel::resetSubtitlePosition()
{
    assertMainThread();
    // The width preference is marked automatic before the panel moves. With writes suppressed,
    // only the panel itself is reset.
    if (!m_suppressPreferenceWrites)
        m_preferences->setBool(AppPreferences::widthAutomatic, true);
    if (m_overlay)
        m_overlay->resetPosition(m_subtitleMaxRows, m_subtitleFontSize);
    publishSubtitles();
}

void AppModel::publishSubtitles()
{
    assertMainThread();
    emit publishSubtitlesRequested();
}

void AppModel::toggleSubtitleAdjustment()
{
    assertMainThread();
    ensureOverlay();
    setIsAdjustingSubtitle(!m_isAdjustingSubtitle);
}

void AppModel::beginSubtitleAdjustmentFromStatus()
{
    assertMainThread();
    // A status double-click starts adjustment only when that preference is on and adjustment is
    // not already active. Unlike the toggle, it never ends adjustment.
    if (!m_doubleClickSubtitleAdjustment || m_isAdjustingSubtitle)
        return;
    ensureOverlay();
    setIsAdjustingSubtitle(true);
}

void AppModel::finishSubtitleAdjustment()
{
    assertMainThread();
    setIsAdjustingSubtitle(false);
}

void AppModel::updateAuralumeMode(TranslationActivityState state)
{
    assertMainThread();
    const AuralumeMode mode = auralumeModeFor(state, m_session.translator != nullptr);
    // An unchanged mode leaves the start time alone, so that time keeps recording when the current
    // mode began.
    if (mode == m_auralumeMode)
        return;
    // The start time first, so that an observer of the mode sees the new one.
    setAuralumeModeSince(systemUptime());
    setAuralumeMode(mode);
}

void AppModel::issueAuralumeReceipt(const QString& text, double at)
{
    assertMainThread();
    setSubtitleReceiptAt(at);
    // The counter only increases, so consecutive receipts get distinct sequence numbers even when
    // their text and time repeat.
    ++m_auralumeSequence;
    setAuralumeReceipt(AuralumeReceipt { m_session.subtitleSessionID, m_auralumeSequence, text, at, false });
}

bool AppModel::setAuralumeFixture(AuralumeMode mode, std::optional<qint64> sequence)
{
    assertMainThread();
    // Fixtures are accepted only while preference writes are suppressed. Otherwise nothing changes
    // and false is returned.
    if (!m_suppressPreferenceWrites)
        return false;
    if (mode != m_auralumeMode) {
        setAuralumeModeSince(systemUptime());
        setAuralumeMode(mode);
    }
    if (sequence) {
        // A given sequence produces a synthetic receipt: a fixed label followed by that number,
        // stamped with the current uptime.
        setAuralumeReceipt(AuralumeReceipt { m_session.subtitleSessionID, *sequence,
            QStringLiteral("离线字幕 ") + QString::number(*sequence), systemUptime(), false });
    }
    return true;
}

SubtitlePanelControl* AppModel::makeSubtitlePanelForValidation()
{
    assertMainThread();
    // Outside suppressed-write mode, no panel is created and null is returned.
    if (!m_suppressPreferenceWrites)
        return nullptr;
    return ensureOverlay();
}

} // namespace sonvela
