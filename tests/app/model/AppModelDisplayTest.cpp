/*
 * Tests of AppModel's link between display preferences, the subtitle panel and the light-effect
 * state. The DisplayGlue fixture builds models whose panelFactory makes RecordingSubtitlePanel
 * objects that log each call as a string, and whose FixedDisplayEnvironment sets the screens and
 * the measured text width. Tests compare those logs, stored preference values and emitted signals
 * with expected values. They also cover adjustment mode, position reset, the mapping from activity
 * state to AuralumeMode, receipts, and fixtures limited to display-validation models.
 */
#include "app/model/AppModel.h"
#include "app/model/AppPreferences.h"
#include "app/model/SubtitleDisplayRecommendations.h"
#include "core/base/PreferenceStore.h"
#include "core/base/Uptime.h"
#include "core/session/RealtimeTranslationProvider.h"
#include "support/core/DeterministicTypesetter.h"
#include "support/core/EventLoop.h"
#include "support/display/FixedDisplayEnvironment.h"
#include "support/display/RecordingSubtitlePanel.h"
#include "support/model/ModelHarness.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace sonvela {
namespace {

using test::FixedDisplayEnvironment;
using test::ModelHarness;
using test::RecordingSubtitlePanel;

// A provider that is only ever present: the model's mode mapping asks whether one is connected.
class PresentProvider final : public RealtimeTranslationProvider {
public:
    RealtimeProviderID providerID() const override { return RealtimeProviderID::sonvela; }
    AudioQueueSnapshot queueSnapshot() const override { return {}; }
    QCoro::Task<void> connect(RealtimeProviderConfiguration, RealtimeProviderCallbacks) override { co_return; }
    void sendAudio(const QByteArray&, std::optional<double>, std::optional<double>) override { }
    void sendInitialAudio(const QByteArray&) override { }
    QCoro::Task<bool> stop(std::optional<double>) override { co_return true; }
    void cancel() override { }
};

// A model whose panels are recorded and whose screens the test states: by default one 27-inch 4K
// screen (2560 x 1415 visible), text 30 pt wide per font point.
class DisplayGlue : public ::testing::Test {
protected:
    ModelHarness harness;
    std::shared_ptr<FixedDisplayEnvironment> environment = std::make_shared<FixedDisplayEnvironment>();
    RecordingSubtitlePanel* panel = nullptr; // the last panel made
    // Counts factory calls, so tests can check that the model makes one panel and reuses it.
    int panelsMade = 0;

    DisplayGlue()
    {
        environment->attached = { FixedDisplayEnvironment::screen(2560, 1415, 27) };
        // The measure ignores the text. The expected widths in these tests equal 30 × font size +
        // 90: 18 pt gives 630, 24 pt gives 810 and 22 pt gives 750.
        environment->measure = [](const QString&, double fontSize) { return 30 * fontSize; };
    }

    // The options supply no credential loader. displayValidation is passed through unchanged, so
    // the same fixture serves both kinds of model.
    std::unique_ptr<AppModel> makeModel(bool displayValidation = false)
    {
        AppModel::Options options;
        options.preferences = harness.openStore();
        options.sourceProbe = harness.probe;
        options.accountTokenStore = harness.tokenStore;
        options.typesetter = std::make_shared<test::DeterministicTypesetter>();
        options.displayValidation = displayValidation;
        options.displayEnvironment = environment;
        // The model takes ownership of the returned panel, so the raw pointer kept here is valid
        // only while that model lives.
        options.panelFactory = [this](AppModel&) {
            auto made = std::make_unique<RecordingSubtitlePanel>();
            panel = made.get();
            ++panelsMade;
            return made;
        };
        return std::make_unique<AppModel>(std::move(options));
    }
};

TEST_F(DisplayGlue, PrepareOverlayMakesOnePanelAndRefreshesSourcesAfterReturning)
{
    auto model = makeModel();
    model->setSource(AudioSource::chrome);
    // setSource starts one probe refresh, so the count starts at 1 before prepareOverlay is
    // tested.
    ASSERT_TRUE(test::runUntil([&] { return harness.probe->calls == 1; }));

    model->prepareOverlay();
    model->prepareOverlay();
    EXPECT_EQ(harness.probe->calls, 1); // the refreshes run after prepareOverlay returned
    EXPECT_EQ(panelsMade, 1);
    ASSERT_EQ(model->overlay(), panel);
    EXPECT_EQ(panel->calls, (QStringList { "orderFront", "orderFront" }));
    // Each prepareOverlay call schedules its own refresh, giving 1 + 2 = 3 once the event loop
    // runs.
    EXPECT_TRUE(test::runUntil([&] { return harness.probe->calls == 3; }));
}

TEST_F(DisplayGlue, ModelWithoutAPanelFactoryStillRefreshesSources)
{
    AppModel::Options options;
    options.preferences = harness.openStore();
    options.sourceProbe = harness.probe;
    options.accountTokenStore = harness.tokenStore;
    options.typesetter = std::make_shared<test::DeterministicTypesetter>();
    AppModel model(std::move(options));
    model.setSource(AudioSource::chrome);
    model.prepareOverlay();
    model.toggleSubtitleAdjustment();
    EXPECT_EQ(model.overlay(), nullptr);
    EXPECT_TRUE(model.isAdjustingSubtitle());
    // setSource and prepareOverlay each refresh once, even though no panel exists.
    EXPECT_TRUE(test::runUntil([&] { return harness.probe->calls == 2; }));
    // No screen: the fallback recommendation.
    EXPECT_EQ(model.recommendedDisplay(model.displayEnvironment().mainScreen()),
        (SubtitleDisplayRecommendation { AuralumeSize::percent100, 20, 900 }));
}

TEST_F(DisplayGlue, AdjustmentModeCreatesThePanelOnlyWhenEntered)
{
    auto model = makeModel();
    model->finishSubtitleAdjustment();
    EXPECT_FALSE(model->isAdjustingSubtitle());
    model->setIsAdjustingSubtitle(true); // the setter never creates the panel
    model->setIsAdjustingSubtitle(false);
    model->setDoubleClickSubtitleAdjustment(false);
    // With double-click adjustment off, starting from the status item does nothing and makes no
    // panel.
    model->beginSubtitleAdjustmentFromStatus();
    EXPECT_FALSE(model->isAdjustingSubtitle());
    EXPECT_EQ(panelsMade, 0);

    model->setDoubleClickSubtitleAdjustment(true);
    model->beginSubtitleAdjustmentFromStatus();
    ASSERT_EQ(panelsMade, 1);
    EXPECT_TRUE(model->isAdjustingSubtitle());
    model->beginSubtitleAdjustmentFromStatus(); // already adjusting: nothing
    model->toggleSubtitleAdjustment();
    model->toggleSubtitleAdjustment();
    model->finishSubtitleAdjustment();
    model->setIsAdjustingSubtitle(true);
    // Traced in order: begin → true, the repeated begin logs nothing, toggle → false, toggle →
    // true, finish → false. The setter then pushes true, because a panel now exists.
    EXPECT_EQ(panel->calls, (QStringList { "setAdjustmentMode true", "setAdjustmentMode false",
                                "setAdjustmentMode true", "setAdjustmentMode false", "setAdjustmentMode true" }));
    EXPECT_EQ(panelsMade, 1);
}

TEST_F(DisplayGlue, ToggleFromNothingMakesThePanelAndEntersAdjustment)
{
    auto model = makeModel();
    model->toggleSubtitleAdjustment();
    ASSERT_EQ(panelsMade, 1);
    EXPECT_TRUE(model->isAdjustingSubtitle());
    EXPECT_EQ(panel->calls, QStringList { "setAdjustmentMode true" });
}

TEST_F(DisplayGlue, SettersPushToAnExistingPanel)
{
    for (const bool displayValidation : { false, true }) {
        SCOPED_TRACE(displayValidation);
        auto model = makeModel(displayValidation);
        // 23 is never pushed; the log starts empty after the panel is made, and the first entry
        // shows 24 with the model's starting three rows.
        model->setSubtitleFontSize(23); // no panel yet: nothing to push
        model->prepareOverlay();
        panel->calls.clear();
        model->setSubtitleFontSize(24);
        model->setSubtitleMaxRows(4);
        model->setSubtitleBackgroundTransparency(10);
        model->setAuralumeEnabled(true);
        model->setAuralumeSize(AuralumeSize::percent150);
        model->setAuralumeSize(AuralumeSize::percent150);
        model->setDoubleClickSubtitleAdjustment(false);
        // Of the five setter calls after setSubtitleMaxRows, one logs nothing, which leaves four
        // status refreshes.
        EXPECT_EQ(panel->calls, (QStringList { "updateHeight 3 24", "updateHeight 4 24", "refreshStatusInteraction",
                                    "refreshStatusInteraction", "refreshStatusInteraction", "refreshStatusInteraction" }));
    }
}

TEST_F(DisplayGlue, RecommendedDisplayMeasuresAtTheCurrentSizeUnlessTheFontFollowsTheScreen)
{
    auto model = makeModel();
    model->setSubtitleFontSize(18);
    const std::optional<SubtitleScreen> screen = environment->mainScreen();
    // At 18 pt the width is measured as 18 × 30 + 90 = 630. The recommended font of 24 is only
    // reported, not applied.
    EXPECT_EQ(model->recommendedDisplay(screen), (SubtitleDisplayRecommendation { AuralumeSize::percent150, 24, 630 }));
    model->preferences().setBool(AppPreferences::fontAutomatic, true);
    // Once the font follows the screen, the width is measured at the recommended 24 pt instead,
    // giving 810.
    EXPECT_EQ(model->recommendedDisplay(screen), (SubtitleDisplayRecommendation { AuralumeSize::percent150, 24, 810 }));
}

TEST_F(DisplayGlue, RestoreRecommendedDisplayTurnsEverythingBackOnForThePanelsScreen)
{
    auto model = makeModel();
    model->finishInitializingDisplayPreferences();
    // The panel sits on a second, 15-inch screen.
    const SubtitleScreen laptop = FixedDisplayEnvironment::screen(1440, 875, 15, QPointF(2560, 0));
    environment->attached.push_back(laptop);
    model->prepareOverlay();
    panel->onScreen = laptop;
    panel->calls.clear();
    model->setSubtitleMaxRows(2);
    model->setSubtitleBackgroundTransparency(10);
    // Each manual display change is also pushed to the panel and clears its automatic flag; the
    // log is cleared afterwards so only the restore's own calls are compared.
    model->setSubtitleFontSize(16); // a manual change: the font flag goes off
    panel->calls.clear();

    // The recommendation comes from the panel's own screen, the 15-inch one, not the main screen.
    model->restoreRecommendedDisplay();

    EXPECT_EQ(model->subtitleFontSize(), 22);
    EXPECT_EQ(model->auralumeSize(), AuralumeSize::percent125);
    EXPECT_EQ(model->subtitleMaxRows(), 3);
    EXPECT_EQ(model->subtitleBackgroundTransparency(), 45);
    EXPECT_TRUE(model->auralumeEnabled());
    // A freshly opened store reads the file, so these checks prove the restore wrote its values
    // through.
    const auto stored = harness.openStore();
    for (const QString& key : { AppPreferences::fontAutomatic, AppPreferences::widthAutomatic,
             AppPreferences::lightAutomatic, SubtitleDisplayRecommendations::initialized, AppPreferences::auralumeEnabled })
        EXPECT_EQ(stored->boolValue(key), true) << key.toStdString();
    EXPECT_EQ(stored->doubleValue(AppPreferences::subtitleFontSize), 22);
    EXPECT_EQ(stored->integerValue(AppPreferences::auralumeSize), 125);
    // The log shows the restore's order: a status refresh, the new 22 pt font at the manual two
    // rows, another refresh, rows back to 3, then the width 22 × 30 + 90 = 750.
    EXPECT_EQ(panel->calls, (QStringList { "refreshStatusInteraction", "updateHeight 2 22", "refreshStatusInteraction",
                                "updateHeight 3 22", "setRecommendedWidth 750" }));
}

TEST_F(DisplayGlue, RestoreWithoutAPanelUsesTheSavedFramesScreenAndMakesNoPanel)
{
    auto model = makeModel();
    model->finishInitializingDisplayPreferences();
    // With no panel open, the restore changes only values and preferences; it does not make a
    // panel to find a screen.
    model->restoreRecommendedDisplay();
    EXPECT_EQ(panelsMade, 0);
    EXPECT_EQ(model->subtitleFontSize(), 24); // the main 27-inch screen
    EXPECT_EQ(model->auralumeSize(), AuralumeSize::percent150);
}

TEST_F(DisplayGlue, RestoreChangesNothingInADisplayValidationModel)
{
    auto model = makeModel(true);
    model->prepareOverlay();
    panel->calls.clear();
    // A snapshot of the preference file, so the restore can be shown to write nothing.
    const QJsonObject before = harness.fileContents();
    QSignalSpy fontChanges(model.get(), &AppModel::subtitleFontSizeChanged);
    QSignalSpy enabledChanges(model.get(), &AppModel::auralumeEnabledChanged);
    model->restoreRecommendedDisplay();
    EXPECT_EQ(harness.fileContents(), before);
    EXPECT_EQ(fontChanges.count(), 0);
    EXPECT_EQ(enabledChanges.count(), 0);
    EXPECT_FALSE(model->auralumeEnabled());
    EXPECT_TRUE(panel->calls.isEmpty());
}

TEST_F(DisplayGlue, ApplyingUnchangedRecommendationsAssignsAndWritesNothing)
{
    auto model = makeModel();
    model->finishInitializingDisplayPreferences();
    // The manual setters below clear these flags, so they are set again before the snapshot is
    // taken.
    model->preferences().setBool(AppPreferences::fontAutomatic, true);
    model->preferences().setBool(AppPreferences::lightAutomatic, true);
    model->setSubtitleFontSize(24);
    model->setAuralumeSize(AuralumeSize::percent150);
    model->preferences().setBool(AppPreferences::fontAutomatic, true);
    model->preferences().setBool(AppPreferences::lightAutomatic, true);
    const QJsonObject before = harness.fileContents();
    QSignalSpy fontChanges(model.get(), &AppModel::subtitleFontSizeChanged);
    QSignalSpy sizeChanges(model.get(), &AppModel::auralumeSizeChanged);

    // The font and size already match the 24 pt and percent150 recommendation, so the call returns
    // no width, emits no change signal and writes nothing.
    EXPECT_EQ(model->applyAutomaticDisplayRecommendations(environment->mainScreen()), std::nullopt);
    EXPECT_EQ(fontChanges.count(), 0);
    EXPECT_EQ(sizeChanges.count(), 0);
    EXPECT_EQ(harness.fileContents(), before);
    EXPECT_FALSE(model->applyingDisplayRecommendation());
}

TEST_F(DisplayGlue, ApplyingAChangedRecommendationKeepsItsFlagOn)
{
    auto model = makeModel();
    model->finishInitializingDisplayPreferences();
    model->preferences().setBool(AppPreferences::fontAutomatic, true);
    model->preferences().setBool(AppPreferences::widthAutomatic, true);
    // With the width flag on, the call returns the width measured at the recommended 24 pt: 810.
    EXPECT_EQ(model->applyAutomaticDisplayRecommendations(environment->mainScreen()), 810);
    EXPECT_EQ(model->subtitleFontSize(), 24);
    EXPECT_EQ(model->auralumeSize(), AuralumeSize::percent100); // the light flag is off
    // The model's own change while applying a recommendation does not count as a user change, so
    // the flag stays on.
    EXPECT_EQ(model->preferences().boolValue(AppPreferences::fontAutomatic), true);
    // A change by the user afterwards switches it off.
    model->setSubtitleFontSize(20);
    EXPECT_EQ(model->preferences().boolValue(AppPreferences::fontAutomatic), false);
}

TEST_F(DisplayGlue, ResetPositionLetsTheWidthFollowTheScreenAgain)
{
    for (const bool displayValidation : { false, true }) {
        SCOPED_TRACE(displayValidation);
        // Removing the key makes it absent at the start of each iteration, so the check below can
        // tell a write from no write.
        harness.openStore()->remove(AppPreferences::widthAutomatic);
        auto model = makeModel(displayValidation);
        model->resetSubtitlePosition(); // no panel yet: none is made
        EXPECT_EQ(model->overlay(), nullptr);
        model->prepareOverlay();
        model->setSubtitleMaxRows(4);
        panel->calls.clear();
        model->resetSubtitlePosition();
        // The reset carries the current four rows and the starting font size of 20.
        EXPECT_EQ(panel->calls, QStringList { "resetPosition 4 20" });
        // Only a normal model writes the width flag back as true; a validation model leaves the
        // key absent.
        EXPECT_EQ(harness.openStore()->boolValue(AppPreferences::widthAutomatic),
            displayValidation ? std::nullopt : std::optional<bool>(true));
    }
}

TEST_F(DisplayGlue, LightEffectModeFollowsTheActivityState)
{
    struct Case {
        TranslationActivityState state;
        bool translator;
        AuralumeMode mode;
    };
    const std::vector<Case> cases = {
        { TranslationActivityState::connecting, false, AuralumeMode::connecting },
        { TranslationActivityState::receiving, false, AuralumeMode::connecting },
        { TranslationActivityState::receiving, true, AuralumeMode::waiting },
        { TranslationActivityState::waiting, false, AuralumeMode::connecting },
        { TranslationActivityState::waiting, true, AuralumeMode::waiting },
        { TranslationActivityState::paused, true, AuralumeMode::mute },
        { TranslationActivityState::stalled, true, AuralumeMode::stalled },
        { TranslationActivityState::restricted, true, AuralumeMode::recovering },
        { TranslationActivityState::failed, false, AuralumeMode::error },
        { TranslationActivityState::idle, false, AuralumeMode::idle },
    };
    auto model = makeModel();
    for (const Case& test : cases) {
        SCOPED_TRACE(rawValue(test.mode).toStdString());
        // Only whether a translator is present matters to the mapping; receiving and waiting
        // without one still show connecting.
        model->session().translator = test.translator ? std::make_shared<PresentProvider>() : nullptr;
        model->setActivityState(test.state);
        EXPECT_EQ(model->auralumeMode(), test.mode);
    }
}

TEST_F(DisplayGlue, ANewModeGetsItsStartTimeBeforeTheModeChanges)
{
    auto model = makeModel();
    const double created = model->auralumeModeSince();
    model->setActivityState(TranslationActivityState::idle);
    // The model starts idle, so setting idle again is no mode change and keeps the creation time.
    EXPECT_EQ(model->auralumeModeSince(), created);

    double seenSince = -1;
    // The slot reads the start time while the change signal is being emitted, to show it is
    // already updated by then.
    QObject::connect(model.get(), &AppModel::auralumeModeChanged, [&] { seenSince = model->auralumeModeSince(); });
    const double before = systemUptime();
    model->setActivityState(TranslationActivityState::connecting);
    EXPECT_GE(model->auralumeModeSince(), before);
    EXPECT_EQ(seenSince, model->auralumeModeSince());
    const double since = model->auralumeModeSince();
    model->setActivityState(TranslationActivityState::connecting);
    // Receiving without a translator maps to connecting, so the mode and its start time stay as
    // they were.
    model->setActivityState(TranslationActivityState::receiving); // still connecting: no translator
    EXPECT_EQ(model->auralumeModeSince(), since);
}

TEST_F(DisplayGlue, ReceiptsCountOnWithinTheModel)
{
    auto model = makeModel();
    model->issueAuralumeReceipt(QStringLiteral("第一句"), 10.5);
    model->issueAuralumeReceipt(QStringLiteral("第二句"), 11.25);
    EXPECT_EQ(model->auralumeSequence(), 2);
    EXPECT_EQ(model->subtitleReceiptAt(), 11.25);
    // The receipt carries the session's subtitle ID, the running sequence, the last text and time,
    // and is not historical.
    EXPECT_EQ(model->auralumeReceipt(),
        (AuralumeReceipt { model->session().subtitleSessionID, 2, QStringLiteral("第二句"), 11.25, false }));
}

TEST_F(DisplayGlue, FixturesAndValidationPanelsOnlyForADisplayValidationModel)
{
    auto normal = makeModel();
    // A normal model refuses fixtures, keeps its idle mode and has no receipt.
    EXPECT_FALSE(normal->setAuralumeFixture(AuralumeMode::error, 7));
    EXPECT_EQ(normal->auralumeMode(), AuralumeMode::idle);
    EXPECT_FALSE(normal->auralumeReceipt());
    // A normal model returns no validation panel, and the factory is never called.
    EXPECT_EQ(normal->makeSubtitlePanelForValidation(), nullptr);
    EXPECT_EQ(panelsMade, 0);

    auto validation = makeModel(true);
    // This real receipt sets the sequence to 1 and the receipt time to 3; the fixture below
    // replaces the receipt but leaves both counters.
    validation->issueAuralumeReceipt(QStringLiteral("实时"), 3);
    const double since = validation->auralumeModeSince();
    ASSERT_TRUE(validation->setAuralumeFixture(AuralumeMode::idle, 7));
    EXPECT_EQ(validation->auralumeModeSince(), since); // same mode: no new start time
    ASSERT_TRUE(validation->auralumeReceipt());
    // The fixture's text embeds the requested sequence 7.
    EXPECT_EQ(validation->auralumeReceipt()->text, QStringLiteral("离线字幕 7"));
    EXPECT_EQ(validation->auralumeReceipt()->sequence, 7);
    EXPECT_EQ(validation->auralumeReceipt()->session, validation->session().subtitleSessionID);
    EXPECT_FALSE(validation->auralumeReceipt()->historical);
    EXPECT_EQ(validation->auralumeSequence(), 1);
    EXPECT_EQ(validation->subtitleReceiptAt(), 3);
    ASSERT_TRUE(validation->setAuralumeFixture(AuralumeMode::stalled, std::nullopt));
    EXPECT_EQ(validation->auralumeMode(), AuralumeMode::stalled);
    EXPECT_GE(validation->auralumeModeSince(), since);
    // A fixture with no sequence keeps the existing receipt, still at sequence 7.
    EXPECT_EQ(validation->auralumeReceipt()->sequence, 7);

    SubtitlePanelControl* made = validation->makeSubtitlePanelForValidation();
    EXPECT_NE(made, nullptr);
    // A second request returns the same panel, so the factory runs once.
    EXPECT_EQ(validation->makeSubtitlePanelForValidation(), made);
    EXPECT_EQ(panelsMade, 1);
}

} // namespace
} // namespace sonvela
