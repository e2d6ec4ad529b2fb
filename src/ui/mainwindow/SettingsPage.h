#pragma once

#include "app/model/AppSettingsCategory.h"

#include "ui/mainwindow/DeveloperContactView.h"

#include <QPointer>
#include <QWidget>
#include <map>

class QLabel;
class QStackedWidget;

namespace sonvela {

class AccountSettingsPage;
class AppModel;
class ChromelessButton;
class GeneralSettingsPage;
class LoginItemController;
class SubtitleSettingsPage;

// The settings page of the main window: one tab per category over a divider, the three category pages
// stacked with only the selected one shown, and the version line at the foot.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    // The page's height: taller on the subtitle category.
    static int pageHeight(AppSettingsCategory category);

    // `loginItem`: the login item the general page shows; none: one over the user's autostart folder,
    // owned by the page.
    explicit SettingsPage(AppModel* model, QWidget* parent = nullptr, LoginItemController* loginItem = nullptr);

    // Re-reads the selected category from the model.
    void refresh();

    ChromelessButton* tab(AppSettingsCategory category) const { return m_tabs.at(category); }
    // The page of a category.
    QWidget* categoryPage(AppSettingsCategory category) const { return m_pages.at(category); }
    QWidget* visibleCategoryPage() const;
    QLabel* versionLine() const { return m_version; }
    GeneralSettingsPage* generalSettings() const { return m_general; }
    SubtitleSettingsPage* subtitleSettings() const { return m_subtitles; }
    AccountSettingsPage* accountSettings() const { return m_account; }
    LoginItemController* loginItem() const { return m_loginItem; }

    // The developer contact sheet, shown over the window from the account page's contact button; null
    // while it is closed.
    bool showingDeveloperContact() const { return m_contact != nullptr; }
    DeveloperContactView* developerContact() const { return m_contact; }
    void showDeveloperContact();

    // "Quillory " and the build's version text with its release label.
    static QString versionText();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<AppModel> m_model;
    std::map<AppSettingsCategory, ChromelessButton*> m_tabs;
    std::map<AppSettingsCategory, QWidget*> m_pages;
    QWidget* m_tabRow;
    QStackedWidget* m_stack;
    QLabel* m_version;
    LoginItemController* m_loginItem;
    GeneralSettingsPage* m_general;
    SubtitleSettingsPage* m_subtitles;
    AccountSettingsPage* m_account;
    QPointer<DeveloperContactView> m_contact;
};

} // namespace sonvela
