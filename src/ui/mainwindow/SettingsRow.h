#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace sonvela {

// A titled settings row: the title at the leading edge (13 px, verbatim), at least 4 px of space, the
// control at the trailing edge; at least 36 px tall.
class SettingsRow : public QWidget {
    Q_OBJECT
public:
    SettingsRow(const QString& title, QWidget* control, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }

private:
    QLabel* m_title;
};

} // namespace sonvela
