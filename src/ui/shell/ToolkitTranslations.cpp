#include "ui/shell/ToolkitTranslations.h"

#include "app/shell/ConsoleOutput.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <array>
#include <memory>
#include <optional>
#include <unistd.h>

namespace sonvela {

namespace {

// The variables changed for the one reading of the system locale: LC_ALL outranks every other locale
// variable, and LANGUAGE, when set, would still name the language.
constexpr std::array<const char*, 2> kLocaleVariables { "LC_ALL", "LANGUAGE" };

// Qt's own texts (Core, Gui, Widgets) in simplified Chinese, as Qt names the catalogue.
const QString kCatalogue = QStringLiteral("qtbase_zh_CN");

} // namespace

void ToolkitTranslations::useChineseSystemLocale()
{
    std::array<std::optional<QByteArray>, kLocaleVariables.size()> given;
    for (size_t index = 0; index < kLocaleVariables.size(); ++index) {
        if (qEnvironmentVariableIsSet(kLocaleVariables[index]))
            given[index] = qgetenv(kLocaleVariables[index]);
    }
    qputenv("LC_ALL", "zh_CN.UTF-8");
    qunsetenv("LANGUAGE");
    // The first reading, kept for the life of the process; the interface languages are read lazily, so
    // they are asked for here too.
    (void)QLocale::system().uiLanguages();
    for (size_t index = 0; index < kLocaleVariables.size(); ++index) {
        if (given[index])
            qputenv(kLocaleVariables[index], *given[index]);
        else
            qunsetenv(kLocaleVariables[index]);
    }
}

QString ToolkitTranslations::translationsFile(const QString& directory)
{
    return directory + u'/' + kCatalogue + QStringLiteral(".qm");
}

bool ToolkitTranslations::install()
{
    return install(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

bool ToolkitTranslations::install(const QString& directory)
{
    const QString file = translationsFile(directory);
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    if (!translator->load(kCatalogue, directory)) {
        ConsoleOutput::writeLine(STDERR_FILENO, missingNote.arg(file));
        return false;
    }
    return QCoreApplication::installTranslator(translator.release());
}

} // namespace sonvela
