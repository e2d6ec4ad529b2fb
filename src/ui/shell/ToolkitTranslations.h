#pragma once

#include <QString>

namespace sonvela {

// Qt's own texts in simplified Chinese, like the application's own (which are written in Chinese): the
// file dialogs, a text field's context menu, the standard buttons of message boxes and button boxes, and
// the dates and sizes Qt writes for the user (the file dialog's columns), whatever locale the process was
// started in (none at all, English, ...).
class ToolkitTranslations {
public:
    // Written once on standard error when Qt's Chinese translations are not installed (or cannot be read);
    // the application runs on with Qt's English texts. %1 is the file looked for.
    static inline const QString missingNote = QStringLiteral("未能载入 Qt 的中文翻译文件（%1）：文件对话框、右键菜单等 Qt 自带的文字将显示为英文。");

    // Makes Qt's system locale simplified Chinese (China). Qt reads the system locale once, from the
    // locale variables of the environment, when a locale is first needed: they are set to Chinese for that
    // one reading and put back as they were, so the C library's locale and every process started later
    // see the environment the process was given. Call first thing in main, while the process has one
    // thread and before any QLocale is made.
    static void useChineseSystemLocale();

    // Loads Qt's simplified Chinese translations from Qt's translations folder (or `directory`) into the
    // application, whose object must stand; false, after the note on standard error, when they cannot be
    // loaded.
    static bool install();
    static bool install(const QString& directory);

    // The file install() loads from `directory`.
    static QString translationsFile(const QString& directory);
};

} // namespace sonvela
