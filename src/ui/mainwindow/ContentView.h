#pragma once

#include "ui/mainwindow/TranslatePage.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>

class QLabel;

namespace sonvela {

class AppModel;
class LoginItemController;
class PageSwitcher;
class ReducedMotionSetting;
class RunningIndicator;
class SettingsPage;

// The root view of the main window: the header with the running indicator, the page switch, and the
// pages area in which the translate page and the settings page slide sideways (0.28 s, ease in and
// out, unless motion is reduced). It is 113 px plus the shown page's height tall.
class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int slideMilliseconds = 280;

    ContentView(AppModel* model, TranslatePage::SessionActions actions,
        std::shared_ptr<const ReducedMotionSetting> reducedMotion, QWidget* parent = nullptr);

    // 0 while the translate page is shown, 1 while the settings page is, in between while sliding.
    double slidePosition() const { return m_slide; }

    QWidget* header() const { return m_header; }
    RunningIndicator* runningIndicator() const { return m_indicator; }
    PageSwitcher* pageSwitcher() const { return m_switcher; }
    TranslatePage* translatePage() const { return m_translate; }
    SettingsPage* settingsPage() const { return m_settings; }
    // The login item's status, read again each time the application becomes active.
    LoginItemController* loginItem() const { return m_loginItem; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void refreshFromModel();

private:
    void refresh();
    void showingSettingsChanged();
    void setSlide(double position);
    void layOutPages();

    QPointer<AppModel> m_model;
    const std::shared_ptr<const ReducedMotionSetting> m_reducedMotion;
    QWidget* m_header;
    RunningIndicator* m_indicator;
    PageSwitcher* m_switcher;
    QWidget* m_pagesArea;
    QWidget* m_pagesRow;
    TranslatePage* m_translate;
    SettingsPage* m_settings;
    LoginItemController* m_loginItem;
    QVariantAnimation m_slideAnimation;
    double m_slide = 0;
    bool m_shownSettings = false;
};

} // namespace sonvela
