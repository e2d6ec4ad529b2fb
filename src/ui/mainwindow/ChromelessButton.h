#pragma once

#include <QAbstractButton>

namespace sonvela {

// A title-only button without platform chrome, used by the page switch and the settings tabs: medium
// weight and primary colour while selected, regular weight and secondary colour otherwise. A selected
// tab also carries a 1.5 px bar over the bottom edge of its title. Selection is its checked state.
class ChromelessButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { page, tab, link };

    ChromelessButton(const QString& title, Kind kind, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;

    const Kind m_kind;
};

} // namespace sonvela
