#pragma once

#include "app/model/AppAppearance.h"
#include "platform/desktop/ColorSchemeSetting.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace sonvela {

class AppModel;

// The appearance of the whole application: the model's choice, where `automatic` takes the desktop's
// colour scheme as it changes, made the application's palette, so that every window of the application
// (the main window and its sheets, the history window and its dialogs, menus and tooltips) shows it.
// Windows with a palette of their own (the subtitle panel's fixed colours) keep theirs.
//
// Main thread only; needs a QApplication.
class ApplicationAppearance : public QObject {
    Q_OBJECT
public:
    // `colorScheme` none: the desktop's.
    ApplicationAppearance(AppModel* model, std::shared_ptr<const ColorSchemeSetting> colorScheme, QObject* parent = nullptr);
    ~ApplicationAppearance() override;

    // The appearance in force: light or dark, never automatic.
    AppAppearance inForce() const;
    static AppAppearance resolve(AppAppearance chosen, bool desktopPrefersDark);

private:
    void apply();

    QPointer<AppModel> m_model;
    std::shared_ptr<const ColorSchemeSetting> m_colorScheme;
    std::unique_ptr<ColorSchemeSetting::Subscription> m_colorSchemeWatch;
};

} // namespace sonvela
