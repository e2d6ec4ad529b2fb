#include "app/model/AppModel.h"
#include "app/model/CredentialSaver.h"
#include "app/session/ModelAccountFlow.h"
#include "app/session/SessionController.h"
#include "app/shell/ConsoleOutput.h"
#include "app/shell/SingleInstance.h"
#include "core/base/PreferenceStore.h"
#include "core/base/Version.h"
#include "core/providers/RealtimeProviderFactory.h"
#include "core/diagnostics/DiagnosticTrace.h"
#include "core/diagnostics/HealthDiagnosticLog.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "core/voice/LocalVoiceDetector.h"
#include "entry/CommandLineDispatch.h"
#include "entry/UploadSocketSettings.h"
#include "platform/broker/CredentialStore.h"
#include "platform/dbus/LogindSleepSignals.h"
#include "platform/dbus/ReopenChannel.h"
#include "platform/desktop/DesktopDisplayEnvironment.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "platform/pulse/AudioCapture.h"
#include "platform/pulse/PulseSourceProbe.h"
#include "platform/secrets/AccountKeychain.h"
#include "platform/text/QtTextTypesetter.h"
#include "platform/tls/TlsLibraryLifetime.h"
#include "ui/mainwindow/TranslatePage.h"
#include "ui/menubar/StatusIcons.h"
#include "ui/overlay/SubtitlePanel.h"
#include "ui/shell/ApplicationScenes.h"
#include "ui/shell/ToolkitTranslations.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <unistd.h>
#include <vector>

namespace {

using namespace sonvela;

QStringList commandLine(int argc, char* argv[])
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    return arguments;
}

// The guard's failure alert: a modal box on a display; on the offscreen platforms, where nobody could
// close it, the two texts on standard error.
void showInstanceAlert()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        ConsoleOutput::writeLine(STDERR_FILENO, SingleInstance::alertMessage + QLatin1Char('\n') + SingleInstance::alertInformation);
        return;
    }
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(SingleInstance::alertMessage);
    box.setInformativeText(SingleInstance::alertInformation);
    box.addButton(SingleInstance::alertButton, QMessageBox::AcceptRole);
    box.exec();
}

// Without a display Qt's platform plugin ends the process with an abort and a screenful of advice. Until the
// application object stands, Qt's messages are held back; a fatal one becomes this one line and status 1.
const QString kNoDisplayLine = QStringLiteral("没有可用的图形显示（DISPLAY 未设置或无法连接）：请在桌面会话中启动 Quillory。");

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
QtMessageHandler heldBackHandler = nullptr;
std::vector<HeldMessage> heldMessages;

void holdStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        ConsoleOutput::writeLine(STDERR_FILENO, kNoDisplayLine);
        ::_exit(1);
    }
    heldMessages.push_back({ type, QByteArray(context.category), text });
}

void releaseStartMessages()
{
    qInstallMessageHandler(heldBackHandler);
    for (const HeldMessage& message : heldMessages) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        if (heldBackHandler)
            heldBackHandler(message.type, context, message.text);
        else
            ConsoleOutput::writeLine(STDERR_FILENO, message.text);
    }
    heldMessages.clear();
}

// What every process that shows or draws windows sets on its application object once it stands: the
// application's name, and Qt's own texts (dialogs, menus, standard buttons) in Chinese like ours.
void prepareWidgetApplication()
{
    QApplication::setApplicationName(QStringLiteral("Sonvela"));
    ToolkitTranslations::install();
}

bool hasNoDisplayToTry()
{
    return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The normal start, or with `scenesRow` a scenes row's start: the same scenes around a display-validation
// model that the row sets up, beside any other copy.
int runNormalStart(int argc, char* argv[], const CommandLineMode* scenesRow)
{
    if (hasNoDisplayToTry()) {
        ConsoleOutput::writeLine(STDERR_FILENO, kNoDisplayLine);
        return 1;
    }
    // The subtitle panel places itself on the desktop and lets clicks through, which Wayland does not
    // allow a client: on a Wayland session the application runs through XWayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    heldBackHandler = qInstallMessageHandler(holdStartMessage);
    QApplication application(argc, argv);
    releaseStartMessages();
    prepareWidgetApplication();
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QApplication::setDesktopFileName(QStringLiteral("com.tovanel.Sonvela"));
    QApplication::setWindowIcon(StatusIcons::icon());

    // A new user is told apart by the data folder, which the instance lock is about to create.
    const bool hasPriorSupportDirectory = QFileInfo(AppModel::applicationSupportDirectory()).isDir();

    SingleInstance::Options guardOptions;
    guardOptions.directory = SingleInstance::defaultDirectory();
    guardOptions.activate = [](qint64 pid) { ReopenChannel::post(pid); };
    guardOptions.alert = showInstanceAlert;
    // A scenes row takes no lock and asks no other copy to come forward.
    std::unique_ptr<SingleInstance> guard;
    if (!scenesRow) {
        guard = std::make_unique<SingleInstance>(guardOptions);
        if (!guard->acquireOrActivateExisting())
            return 0;
    }

    // The normal model: no display validation, its own account client over the keyring. A scenes row's
    // display-validation model reads no preferences, opens no health log and restores no account.
    const std::shared_ptr<PreferenceStore> preferences = PreferenceStore::standard();
    AppModel::Options modelOptions;
    modelOptions.preferences = preferences;
    modelOptions.sourceProbe = std::make_shared<PulseSourceProbe>();
    modelOptions.typesetter = std::make_shared<QtTextTypesetter>();
    modelOptions.displayValidation = scenesRow != nullptr;
    modelOptions.validationFitsRows = true;
    modelOptions.validationRows = 3;
    modelOptions.validationFontSize = 20.0;
    modelOptions.accountTokenStore = std::make_shared<AccountKeychain>();
    modelOptions.hasPriorSupportDirectory = hasPriorSupportDirectory;
    const auto displayEnvironment = std::make_shared<DesktopDisplayEnvironment>();
    modelOptions.displayEnvironment = displayEnvironment;
    modelOptions.captureFactory = [] { return std::make_shared<AudioCapture>(); };
    modelOptions.providerFactory = [](RealtimeProviderID provider, QString modelID) -> std::shared_ptr<RealtimeTranslationProvider> {
        return RealtimeProviderFactory::make(provider, modelID.isEmpty() ? std::nullopt : std::optional<QString>(modelID));
    };
    modelOptions.loadStoredCredentials = [] { return CredentialStore::load(CredentialStore::defaultOptions()); };
    // The session controller's start and stop for the status indicator's menu, filled in once the
    // controller exists (the panel is made later, when first shown).
    const auto panelSession = std::make_shared<TranslatePage::SessionActions>();
    modelOptions.panelFactory = SubtitlePanel::factory(displayEnvironment, ReducedMotionSetting::desktop(),
        [panelSession](SubtitlePanel::Options& options) {
            options.startTranslation = panelSession->start;
            options.stopTranslation = panelSession->stop;
        });
    const std::unique_ptr<AppModel> model = AppModel::create(modelOptions);
    if (scenesRow && scenesRow->prepareModel)
        scenesRow->prepareModel(*model);

    // The session half of the model. The model owns the history, health log and trace and outlives the
    // controller, which only borrows them.
    SessionController::Options sessionOptions;
    sessionOptions.account = std::make_shared<ModelAccountFlow>(model.get());
    sessionOptions.history = &model->historyLibrary();
    sessionOptions.healthLog = std::shared_ptr<HealthDiagnosticLog>(model->healthLog(), [](HealthDiagnosticLog*) {});
    if (model->diagnosticTrace())
        sessionOptions.trace = std::shared_ptr<DiagnosticTrace>(model->diagnosticTrace(), [](DiagnosticTrace*) {});
    // The broker can wait on the keyring for a while: it saves on a worker, the start awaits it. A save
    // the start stops waiting for kills its broker.
    CredentialSaver credentialSaver([](const TencentCredentials& credentials, std::stop_token giveUp) {
        CredentialStore::Options options = CredentialStore::defaultOptions();
        options.giveUp = std::move(giveUp);
        CredentialStore::save(credentials, options);
    });
    sessionOptions.saveCredentials = [&credentialSaver](TencentCredentials credentials) {
        return credentialSaver.save(std::move(credentials));
    };
    sessionOptions.voiceRuntimeURL = LocalVoiceDetector::bundledRuntimeURL();
    sessionOptions.voiceModelURL = LocalVoiceDetector::bundledModelURL();
    LogindSleepSignals sleepSignals;
    sessionOptions.sleepSignals = &sleepSignals;
    SessionController session(model.get(), std::move(sessionOptions));

    ApplicationScenes::Options sceneOptions;
    sceneOptions.mainWindow.session.start = [&session] { return session.start(); };
    sceneOptions.mainWindow.session.stop = [&session] { return session.stop(); };
    *panelSession = sceneOptions.mainWindow.session;
    sceneOptions.preferences = preferences;
    sceneOptions.trayUnavailable = [] { ConsoleOutput::writeLine(STDERR_FILENO, ApplicationScenes::trayUnavailableLine); };
    ApplicationScenes scenes(model.get(), sceneOptions);
    scenes.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything reads a locale, while the process has one thread.
    sonvela::ToolkitTranslations::useChineseSystemLocale();
    // Before anything uses TLS: OpenSSL keeps its state until the process ends, so a network thread that is
    // still ending when main returns frees its share of it against valid state.
    sonvela::TlsLibraryLifetime::install();
    // Before any mode connects: every connection's upload keeps only a small share unsent in the kernel, and
    // what the kernel holds of it can be counted.
    sonvela::UploadSocketSettings::install();
    const sonvela::CommandLineDispatch dispatch(sonvela::CommandLineDispatch::applicationTable());
    const sonvela::CommandLineDecision decision = dispatch.decide(commandLine(argc, argv));
    if (decision.mode && decision.mode->kind == sonvela::CommandLineModeKind::synchronous && decision.mode->rendersOffscreen) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication application(argc, argv);
        prepareWidgetApplication();
        return sonvela::CommandLineDispatch::runSynchronous(*decision.mode, decision.arguments);
    }
    if (decision.mode && decision.mode->kind == sonvela::CommandLineModeKind::synchronous) {
        QCoreApplication application(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Sonvela"));
        return sonvela::CommandLineDispatch::runSynchronous(*decision.mode, decision.arguments);
    }
    if (decision.mode && decision.mode->kind == sonvela::CommandLineModeKind::task) {
        // Validation modes make the windows they need themselves; no scene is built, and closing their
        // windows does not end the process (the mode's task does).
        QApplication application(argc, argv);
        prepareWidgetApplication();
        QApplication::setQuitOnLastWindowClosed(false);
        return sonvela::CommandLineDispatch::runTask(*decision.mode, decision.arguments);
    }
    if (decision.mode && decision.mode->kind == sonvela::CommandLineModeKind::scenes)
        return runNormalStart(argc, argv, &*decision.mode);
    return runNormalStart(argc, argv, nullptr);
}
