#pragma once

#include <QWidget>

class QVBoxLayout;

namespace sonvela {

// The rounded surface that groups settings rows: its rows stacked with no spacing, 10 px margins left
// and right, the control background in a rounded rectangle of radius 10 and a faint border.
class SettingsSurface : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSurface(QWidget* parent = nullptr);

    // Appends a row (or a divider) below the others.
    void addRow(QWidget* row);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_rows;
};

} // namespace sonvela
