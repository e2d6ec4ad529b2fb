// Qt's own texts and dates in Chinese in a process started without any locale: before main the program
// clears every locale variable and sets up the system locale as the application's main does first thing;
// once the application object stands, Qt's translations are installed as the application does.
#include "ui/shell/ToolkitTranslations.h"

#include "support/core/EventLoop.h"
#include "ui/history/HistoryViewFixture.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdlib>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace sonvela::test {
namespace {

constexpr const char* kLocaleVariables[] = { "LANG", "LANGUAGE", "LC_ALL", "LC_ADDRESS", "LC_COLLATE", "LC_CTYPE",
    "LC_IDENTIFICATION", "LC_MEASUREMENT", "LC_MESSAGES", "LC_MONETARY", "LC_NAME", "LC_NUMERIC", "LC_PAPER",
    "LC_TELEPHONE", "LC_TIME" };

// Runs before main, while the program has one thread and no locale has been read.
const bool startedWithoutLocale = [] {
    for (const char* variable : kLocaleVariables)
        ::unsetenv(variable);
    ToolkitTranslations::useChineseSystemLocale();
    return true;
}();

// Whether the translations loaded, once the test program's application object stands.
bool translationsInstalled = false;

class InstalledTranslations : public ::testing::Environment {
public:
    void SetUp() override { translationsInstalled = ToolkitTranslations::install(); }
};
const auto* const installedTranslations = ::testing::AddGlobalTestEnvironment(new InstalledTranslations);

// The top-level widget of type T on the screen, or null.
template <typename T>
T* visibleTopLevel()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    }
    return nullptr;
}

// What a menu item reads, without its shortcut.
QString itemText(const QAction* action)
{
    return action->text().section(u'\t', 0, 0);
}

// What one file descriptor's writes say while it lives: they go to a file of their own.
class CapturedOutput {
public:
    explicit CapturedOutput(int fd)
        : m_fd(fd)
        , m_saved(::dup(fd))
    {
        const int file = ::open(m_directory.filePath(QStringLiteral("captured")).toLocal8Bit().constData(),
            O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, fd);
        ::close(file);
    }
    ~CapturedOutput() { restore(); }

    QString text()
    {
        restore();
        QFile file(m_directory.filePath(QStringLiteral("captured")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(1 << 16)) : QString();
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
        m_saved = -1;
    }

    QTemporaryDir m_directory;
    int m_fd;
    int m_saved;
};

class ToolkitTranslationsTest : public HistoryViewFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startedWithoutLocale);
        for (const char* variable : kLocaleVariables)
            ASSERT_FALSE(qEnvironmentVariableIsSet(variable)) << variable;
        ASSERT_TRUE(translationsInstalled);
    }

    // The history window over one finished session, selected.
    void openHistory()
    {
        seed(QStringLiteral("周会"), historyStart, 2);
        openLibrary();
        openView();
    }
};

struct ShownText {
    const char* what;
    QString shown;
    const char* expected;
};

void expectTexts(const std::vector<ShownText>& texts)
{
    for (const ShownText& text : texts)
        EXPECT_EQ(text.shown.toStdString(), text.expected) << text.what;
}

// The history window's export dialog: its labels, buttons, column heads and the date of a file in the
// folder it shows, which Qt writes in the system locale's short format (the C locale's "15 Dec 2026
// 09:30:00" before).
TEST_F(ToolkitTranslationsTest, TheExportDialogReadsInChineseWithItsDates)
{
    const QString folder = home.filePath(QStringLiteral("exports"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString earlier = folder + QStringLiteral("/earlier.txt");
    {
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier export\n");
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 12, 15), QTime(9, 30)), QFileDevice::FileModificationTime));
    }
    openHistory();
    view->exportSelected();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = visibleTopLevel<QFileDialog>()) != nullptr; }));
    dialog->setDirectory(folder);
    auto* files = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    // The folder is read on a thread of the model's own.
    QModelIndex date;
    ASSERT_TRUE(runUntil([&] {
        date = files->index(earlier, 3);
        return date.isValid() && !date.data().toString().isEmpty();
    }));
    const auto label = [&](const char* name) {
        const auto* found = dialog->findChild<QLabel*>(QString::fromLatin1(name));
        return found ? found->text() : QStringLiteral("(none)");
    };
    const auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    const auto button = [&](QDialogButtonBox::StandardButton which) {
        const QPushButton* found = buttons->button(which);
        return found ? found->text() : QStringLiteral("(none)");
    };
    const auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(details, nullptr);
    const auto head = [&](int column) { return details->model()->headerData(column, Qt::Horizontal).toString(); };
    expectTexts({
        { "look in", label("lookInLabel"), "查找范围：" },
        { "file name", label("fileNameLabel"), "文件名称(&N)：" },
        { "files of type", label("fileTypeLabel"), "文件类型：" },
        { "save", button(QDialogButtonBox::Save), "保存(&S)" },
        { "cancel", button(QDialogButtonBox::Cancel), "取消" },
        { "name column", head(0), "名称" },
        { "size column", head(1), "体积" },
        { "type column", head(2), "类型" },
        { "date column", head(3), "修改日期" },
        { "date", date.data().toString(), "2026/12/15 09:30" },
    });
    // A picture of the dialog in its detail view, where the dates show.
    dialog->setViewMode(QFileDialog::Detail);
    runFor(200);
    QDir pictures(QDir::current().filePath(QStringLiteral("screenshots")));
    pictures.mkpath(QStringLiteral("."));
    dialog->grab().save(pictures.filePath(QStringLiteral("export-dialog.png")));
    dialog->reject();
}

// A text field's context menu, opened as a right click opens it (on the history window's rename field),
// and the standard buttons of a message box.
TEST_F(ToolkitTranslationsTest, ATextFieldsMenuAndStandardButtonsReadInChinese)
{
    openHistory();
    view->openRename();
    ASSERT_NE(view->renameAlert(), nullptr);
    auto* field = view->renameAlert()->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(runUntil([&] { return field->isVisible(); }));
    const QPoint inside = field->rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, inside, field->mapToGlobal(inside));
    QApplication::sendEvent(field, &click);
    QMenu* menu = nullptr;
    ASSERT_TRUE(runUntil([&] { return (menu = visibleTopLevel<QMenu>()) != nullptr; }));
    QStringList items;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            items.append(itemText(action));
    }
    menu->close();
    EXPECT_EQ(items.join(u'|').toStdString(), "撤消(&U)|重做(&R)|剪切(&T)|复制(&C)|粘贴(&P)|删除|全选");

    QMessageBox box;
    const auto standard = [&](QMessageBox::StandardButton which) {
        box.setStandardButtons(which);
        return box.button(which) ? box.button(which)->text() : QStringLiteral("(none)");
    };
    expectTexts({
        { "ok", standard(QMessageBox::Ok), "确定" },
        { "cancel", standard(QMessageBox::Cancel), "取消" },
        { "yes", standard(QMessageBox::Yes), "是(&Y)" },
        { "no", standard(QMessageBox::No), "否(&N)" },
        { "close", standard(QMessageBox::Close), "关闭" },
        { "save", standard(QMessageBox::Save), "保存" },
    });
}

// Without Qt's translations the start goes on: install() says so once on standard error, in Chinese,
// and reports the failure.
TEST_F(ToolkitTranslationsTest, MissingTranslationsAreNotedOnceOnStandardError)
{
    QTemporaryDir empty;
    CapturedOutput standardError(STDERR_FILENO);
    EXPECT_FALSE(ToolkitTranslations::install(empty.path()));
    EXPECT_EQ(standardError.text().toStdString(),
        (ToolkitTranslations::missingNote.arg(ToolkitTranslations::translationsFile(empty.path())) + u'\n').toStdString());
}

// The system locale is read as Chinese once, and the locale variables are left as the process was given
// them: unset, set, or set and empty, for this process and for every process it starts.
TEST_F(ToolkitTranslationsTest, TheLocaleVariablesAreLeftAsGiven)
{
    EXPECT_EQ(QLocale::system().name().toStdString(), "zh_CN");
    EXPECT_EQ(QLocale().name().toStdString(), "zh_CN");
    struct Given {
        const char* name;
        std::optional<QByteArray> lcAll;
        std::optional<QByteArray> language;
    };
    const std::vector<Given> cases = {
        { "unset", std::nullopt, std::nullopt },
        { "set", QByteArray("de_DE.UTF-8"), QByteArray("de:en") },
        { "empty", QByteArray(), QByteArray() },
    };
    const auto apply = [](const char* variable, const std::optional<QByteArray>& value) {
        if (value)
            qputenv(variable, *value);
        else
            qunsetenv(variable);
    };
    const auto read = [](const char* variable) -> std::optional<QByteArray> {
        if (!qEnvironmentVariableIsSet(variable))
            return std::nullopt;
        return qgetenv(variable);
    };
    for (const Given& given : cases) {
        SCOPED_TRACE(given.name);
        apply("LC_ALL", given.lcAll);
        apply("LANGUAGE", given.language);
        ToolkitTranslations::useChineseSystemLocale();
        EXPECT_EQ(read("LC_ALL"), given.lcAll);
        EXPECT_EQ(read("LANGUAGE"), given.language);
        // A child started now sees the same.
        QProcess child;
        child.start(QStringLiteral("/usr/bin/env"), {});
        ASSERT_TRUE(child.waitForFinished(10000));
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        const auto childValue = [&](const QByteArray& variable) -> std::optional<QByteArray> {
            for (const QByteArray& line : lines) {
                if (line.startsWith(variable + '='))
                    return line.mid(variable.size() + 1);
            }
            return std::nullopt;
        };
        EXPECT_EQ(childValue("LC_ALL"), given.lcAll);
        EXPECT_EQ(childValue("LANGUAGE"), given.language);
        EXPECT_FALSE(childValue("LANG").has_value());
    }
    qunsetenv("LC_ALL");
    qunsetenv("LANGUAGE");
}

} // namespace
} // namespace sonvela::test
