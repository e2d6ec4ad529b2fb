#include "ui/mainwindow/ApplicationAppearance.h"

#include "app/model/AppModel.h"
#include "ui/mainwindow/ApplicationStyle.h"
#include "ui/mainwindow/MainWindowStyle.h"

#include <QApplication>

namespace sonvela {

ApplicationAppearance::ApplicationAppearance(AppModel* model, std::shared_ptr<const ColorSchemeSetting> colorScheme, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_colorScheme(colorScheme ? std::move(colorScheme) : ColorSchemeSetting::desktop())
{
    if (m_model)
        connect(m_model, &AppModel::appearanceChanged, this, &ApplicationAppearance::apply);
    // Before the palette: a new style resets it.
    ApplicationStyle::install();
    const QPointer<ApplicationAppearance> self(this);
    m_colorSchemeWatch = m_colorScheme->subscribe([self] {
        if (self)
            self->apply();
    });
    apply();
}

ApplicationAppearance::~ApplicationAppearance() = default;

AppAppearance ApplicationAppearance::resolve(AppAppearance chosen, bool desktopPrefersDark)
{
    if (chosen != AppAppearance::automatic)
        return chosen;
    return desktopPrefersDark ? AppAppearance::dark : AppAppearance::light;
}

AppAppearance ApplicationAppearance::inForce() const
{
    const AppAppearance chosen = m_model ? m_model->appearance() : AppAppearance::automatic;
    return resolve(chosen, m_colorScheme->prefersDark());
}

void ApplicationAppearance::apply()
{
    const QPalette palette = MainWindowStyle::palette(inForce());
    // Setting an equal palette still sends every widget a change event: only a real change is passed on.
    if (QApplication::palette() == palette && QApplication::palette().resolveMask() == palette.resolveMask())
        return;
    QApplication::setPalette(palette);
    // Qt hands the new palette to the widgets on the next turn of the event loop; the appearance
    // changes at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationPaletteChange);
}

} // namespace sonvela
