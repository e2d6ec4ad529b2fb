#pragma once

#include "validation/harness/ValidationFailure.h"

#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <memory>

namespace sonvela {

class AppModel;
class SubtitleAdjustmentEdge;
class SubtitleView;

// A borderless, clear window far outside every screen (at -10000, -10000 points) that shows what the
// subtitle panel shows in adjustment mode over a chosen backdrop, so that it can be captured while its
// animations run: the production SubtitleView (in the rectangle 28 points inside the window) with the
// adjustment edge light round it, as the panel and its halo window stand on the desktop. The light shows
// while the model is adjusting, as the halo does. Or, for the reduced-motion check, the edge light alone
// over the dark backdrop, its reduced-motion override set.
//
// Backdrops: 0 flat dark, 1 flat light, 2 the diagonal gradient with white stripes.
class SubtitleAdjustmentHost : public QWidget {
    Q_OBJECT
public:
    // Shown at once. The view is hosted outside a panel: its finish button changes only the model.
    static std::unique_ptr<SubtitleAdjustmentHost> make(AppModel& model, int scene, QSizeF size);
    static std::unique_ptr<SubtitleAdjustmentHost> makeReduced(QSizeF size);
    ~SubtitleAdjustmentHost() override;

    // The window's cached display at the screen's scale, as it stands; nothing waits here. Fails with the
    // "AdjustmentBitmap" error when there is nothing to draw into.
    QImage bitmap();
    void orderOut();

    SubtitleAdjustmentEdge* edge() const { return m_edge; }
    SubtitleView* view() const { return m_view; }

    // The error of an operation without a sentence of its own: the domain with code 1, described the
    // generic way.
    static ValidationFailure plainError(const QString& domain);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SubtitleAdjustmentHost(int scene, QSizeF size);
    void followAdjustment();

    int m_scene = 0;
    QPointer<AppModel> m_model;
    SubtitleAdjustmentEdge* m_edge = nullptr;
    SubtitleView* m_view = nullptr;
};

} // namespace sonvela
