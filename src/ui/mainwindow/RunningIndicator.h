#pragma once

#include <QWidget>

namespace sonvela {

// The header's 7 x 7 circle: green while a translation runs, grey otherwise.
class RunningIndicator : public QWidget {
    Q_OBJECT
public:
    explicit RunningIndicator(QWidget* parent = nullptr);

    void setRunning(bool running);
    bool running() const { return m_running; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_running = false;
};

} // namespace sonvela
