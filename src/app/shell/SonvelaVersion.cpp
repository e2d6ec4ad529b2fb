/*
 * Composes the version text from the build constants and prefixes the product name for the window
 * title.
 */
#include "app/shell/SonvelaVersion.h"

#include "app/shell/ReleaseLabel.h"
#include "core/base/Version.h"

namespace sonvela {

QString SonvelaVersion::display()
{
    return display(QString::fromUtf8(kVersion), QString::fromUtf8(kReleaseLabel));
}

QString SonvelaVersion::display(const QString& version, const QString& releaseLabel)
{
    const QString shown = version.isEmpty() ? QStringLiteral("开发版") : version;
    // Example: "1.2" with "beta" gives "1.2 beta"; an empty label leaves no trailing space.
    return releaseLabel.isEmpty() ? shown : shown + QLatin1Char(' ') + releaseLabel;
}

QString SonvelaVersion::windowTitle()
{
    return QStringLiteral("Quillory ") + display();
}

} // namespace sonvela
