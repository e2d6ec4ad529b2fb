#pragma once

#include <QWidget>

class QPushButton;

namespace sonvela {

// The bar shown in adjustment mode: the hint "拖动移动 · 拖角缩放" and the "✓ 完成" button that ends the
// mode, on a light translucent plate with rounded corners. Never takes the keyboard focus.
class SubtitleHintBar : public QWidget {
    Q_OBJECT
public:
    // The radius of the plate's corners, in points.
    static constexpr double cornerRadius = 11;

    explicit SubtitleHintBar(QWidget* parent = nullptr);

    QPushButton* finishButton() const { return m_finishButton; }

signals:
    void finishRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* m_finishButton = nullptr;
};

} // namespace sonvela
