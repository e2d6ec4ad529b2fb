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

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    SubtitleStatusClickTarget* m_target;
};

} // namespace sonvela
