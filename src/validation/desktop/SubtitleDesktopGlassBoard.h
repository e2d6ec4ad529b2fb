#pragma once

#include <QWidget>

namespace sonvela {

// A board of the status crystal face for every activity state, enlarged three times above and at its real
// 24 pt size beside the state's name below, on a clear background; each face shows the ring of its state at
// phase 17 advanced by 0.7 s.
class SubtitleDesktopGlassBoard : public QWidget {
public:
    // `dark`: light text for the dark appearance.
    explicit SubtitleDesktopGlassBoard(bool dark, QWidget* parent = nullptr);

    static inline const QString title = QStringLiteral("已恢复原 A3 底座 · 上方放大细节 / 下方24pt实际尺寸");

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_dark;
};

} // namespace sonvela
