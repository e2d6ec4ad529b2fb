#pragma once

#include <QString>

namespace sonvela {

// The version text shown in the main window's title and by the validations.
class SonvelaVersion {
public:
    // The build's version and release label.
    static QString display();
    // version, or "开发版" when empty; then one space and the label when there is one.
    static QString display(const QString& version, const QString& releaseLabel);
    // "Quillory " and the version text.
    static QString windowTitle();
};

} // namespace sonvela
