#pragma once

#include <QWidget>

namespace sonvela {

// The backdrop the subtitle desktop validation paints behind the subtitle panel: an opaque diagonal gradient
// from the top-left to the bottom-right corner, dark (kind 0), light (kind 1) or complex (any other kind,
// with white diagonal stripes for kind 2).
class SubtitleDesktopBackdrop : public QWidget {
public:
    explicit SubtitleDesktopBackdrop(int kind, QWidget* parent = nullptr);

    int kind() const { return m_kind; }
    // The backdrop drawn into a painter over `size` (points).
    static void paint(QPainter& painter, QSizeF size, int kind);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_kind;
};

} // namespace sonvela
