#pragma once

#include <QWidget>

#include <functional>

namespace sonvela {

class SubtitleStatusClickTarget;

// The small window that floats exactly over the status indicator and takes the mouse there, while the
// subtitle panel lets every click through: frameless, clear, above other windows on every desktop
// (bypassing the window manager like the subtitle panel, which stacks it directly above itself), never
// focused or activated, and, unlike the subtitle panel, not transparent for input. It carries the click
// target, which it owns. The subtitle panel places, shows and hides it.
class SubtitleStatusClickPanel : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `target`.
    explicit SubtitleStatusClickPanel(SubtitleStatusClickTarget* target);

    SubtitleStatusClickTarget& target() const { return *m_target; }

    // The widget drawn beneath this panel (the status indicator it lies over), asked for at each paint.
    void setBeneath(std::function<QWidget*()> beneath);
    // Whether the screen blends this clear window with what lies beneath it (true until told otherwise).
    // Without that, the window is cut to the indicator's round outline and shows, on a solid colour, the
    // indicator it covers, repainted whenever `beneathChanged` is called.
    void setComposited(bool composited);
    bool composited() const { return m_composited; }
    void beneathChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The indicator's outline in this window's coordinates: round, or a capsule when wider than high.
    QRegion outline() const;
    void refreshOutline();

    SubtitleStatusClickTarget* m_target;
    std::function<QWidget*()> m_beneath;
    bool m_composited = true;
};

} // namespace sonvela
