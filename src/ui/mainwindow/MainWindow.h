#pragma once

#include "ui/mainwindow/TranslatePage.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

namespace sonvela {

class AppModel;
class ApplicationAppearance;
class ColorSchemeSetting;
class ContentView;
class LoginView;
class MainWindowExpansion;
class ReducedMotionSetting;

// The application's main window: the content view for the model, 410 px wide, its height following the
// page and category shown. It keeps the application's appearance (the whole application's colours) for
// as long as it lives.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Options {
        // How the translate page starts and stops a translation; unset: the button does nothing.
        TranslatePage::SessionActions session;
        // Whether motion is reduced; unset: the desktop's setting.
        std::shared_ptr<const ReducedMotionSetting> reducedMotion;
        // The desktop's colour scheme, which the automatic appearance follows; unset: the desktop's setting.
        std::shared_ptr<const ColorSchemeSetting> colorScheme;
        // Ends the application (the sign-in sheet's quit button); unset: QCoreApplication::quit.
        std::function<void()> quit;
    };

    explicit MainWindow(AppModel* model, Options options = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    ContentView* content() const { return m_content; }
    MainWindowExpansion& expansion() const { return *m_expansion; }
    // The sign-in sheet, shown over the window whenever the model asks for it and the window is shown.
    LoginView* loginView() const { return m_loginView; }

    // Brings the window before the user: shown again when it was closed, un-minimised, on the desktop the
    // user is on, raised and active, with the sheets shown over it (which take the keyboard when modal).
    void bringForward();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateHeight();
    void syncLoginSheet();

    QPointer<AppModel> m_model;
    std::unique_ptr<ApplicationAppearance> m_appearance;
    ContentView* m_content;
    std::unique_ptr<MainWindowExpansion> m_expansion;
    LoginView* m_loginView;
};

} // namespace sonvela
