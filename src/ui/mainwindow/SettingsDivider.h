#pragma once

#include <QWidget>

namespace sonvela {

// The thin horizontal line between two neighbouring rows of a settings surface.
class SettingsDivider : public QWidget {
    Q_OBJECT
public:
    explicit SettingsDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace sonvela
