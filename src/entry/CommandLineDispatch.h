#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace sonvela {

class AppModel;

// How a command-line mode runs and ends the process.
enum class CommandLineModeKind {
    scenes, // returns to the caller, which shows the application's windows; lives until the user quits
    synchronous, // runs at once, before the event loop; the process then exits
    task, // runs as one task while the event loop turns; the task ends the process
    guard, // the single-instance check first, then one of the other kinds
};

// One row of the option table.
struct CommandLineMode {
    QString option;
    int argumentCount = 0;
    CommandLineModeKind kind = CommandLineModeKind::synchronous;
    // Runs the mode with the arguments that follow the option; a failure is thrown.
    std::function<void(const QStringList& arguments)> entry;
    // Written before the failure's description on standard error; empty for modes that cannot fail.
    QString failurePrefix;
    // The entry of a task row: runs as one task on the main thread while the event loop turns; a thrown
    // error is the mode's failure.
    std::function<QCoro::Task<void>(QStringList arguments)> taskEntry = {};
    // A synchronous row that draws widgets off screen: it runs under a QApplication, on the offscreen
    // platform unless QT_QPA_PLATFORM names another, so that it needs no display.
    bool rendersOffscreen = false;
    // A scenes row: the application's scenes are shown around a display-validation model (no preferences
    // read, no health log, no account restored, no instance lock taken), which this sets up first.
    std::function<void(AppModel& model)> prepareModel = {};
};

// The one decision made from the command line at start-up.
struct CommandLineDecision {
    // The deciding row; none means the normal start.
    std::optional<CommandLineMode> mode;
    QStringList arguments;
};

// Looks at the arguments once and picks the first row of the table, in table order, whose option is
// present with enough arguments after its first occurrence; a row whose option is missing or lacks
// arguments is passed over silently.
class CommandLineDispatch {
public:
    // The two preference reads have no failure of their own; a suite name that cannot name a suite
    // ends them with this prefix, the name and status 1.
    static inline const QString preferenceReadFailurePrefix = QStringLiteral("偏好读取失败：");
    // The login view check shows the sign-in sheet offline with this message, for inspection.
    static inline const QString loginCheckOption = QStringLiteral("--validate-login-ui");
    static inline const QString loginCheckMessage = QStringLiteral("离线界面验收：服务连接暂不可用");

    explicit CommandLineDispatch(std::vector<CommandLineMode> table);

    // The rows of this application that are built, in the order they are looked for.
    static std::vector<CommandLineMode> applicationTable();

    // The search covers every argument, the program path at position 0 included.
    CommandLineDecision decide(const QStringList& arguments) const;

    const std::vector<CommandLineMode>& table() const { return m_table; }

    // Runs a synchronous mode: 0 when its entry returns; when it throws, the failure line (prefix,
    // description, newline; one write on standard error) and 1.
    static int runSynchronous(const CommandLineMode& mode, const QStringList& arguments);
    // Runs a task mode inside the running application's event loop and returns the process's exit status:
    // 0 when its entry returns; the failure line and 1 when it throws; 1 when the event loop returns
    // before the task has ended. Needs the application object to exist.
    static int runTask(const CommandLineMode& mode, const QStringList& arguments);

private:
    std::vector<CommandLineMode> m_table;
};

} // namespace sonvela
