#pragma once

#include "app/model/AppSettingsCategory.h"

#include <QPointer>
#include <QWidget>
#include <map>

class QLabel;
class QStackedWidget;

namespace sonvela {

class AppModel;
class ChromelessButton;

// The settings page of the main window: one tab per category over a divider, the three category pages
// stacked with only the selected one shown, and the version line at the foot.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    // The page's height: taller on the subtitle category.
    static int pageHeight(AppSettingsCategory category);

    explicit SettingsPage(AppModel* model, QWidget* parent = nullptr);

    // Re-reads the selected category from the model.
    void refresh();

    ChromelessButton* tab(AppSettingsCategory category) const { return m_tabs.at(category); }
    // The (still empty) page of a category.
    QWidget* categoryPage(AppSettingsCategory category) const { return m_pages.at(category); }
    QWidget* visibleCategoryPage() const;
    QLabel* versionLine() const { return m_version; }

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
};

} // namespace sonvela
