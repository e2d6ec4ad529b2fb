#pragma once

#include "ui/overlay/SubtitlePanel.h"
#include "validation/capture/NativeValidationCapture.h"
#include "validation/fixtures/ValidationFixture.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QRectF>

#include <memory>

namespace sonvela {

class AuralumeView;


// What the on-screen phases of the light-effect validation show: a display-validation model (3 rows,
// font size 16) with its real subtitle panel, 640 × 220 pt centred on the primary screen's available
// area, in front of a backdrop window 40 pt larger on every side. Captures are of the backdrop's area with
// the application's windows in it. Closing: the light effect goes off, the panel and the backdrop close.
class AuralumeDesktopScene {
public:
    static constexpr double rows = 3;
    static constexpr double fontSize = 16;

    // Fails with "No display" without a primary screen.
    explicit AuralumeDesktopScene(const QString& preferencesPath);
    ~AuralumeDesktopScene();

    AuralumeDesktopScene(const AuralumeDesktopScene&) = delete;
    AuralumeDesktopScene& operator=(const AuralumeDesktopScene&) = delete;

    AppModel& model() { return m_fixture->model(); }
    SubtitlePanel& panel() const { return *m_panel; }
    const NativeValidationCapture::Screen& screen() const { return m_screen; }
    double scale() const { return m_screen.scale; }
    // The panel's frame in global points, y growing downwards.
    const QRectF& panelRect() const { return m_panelRect; }
    // The backdrop's frame in the capture space (bottom-left origin).
    QRectF crop() const;

    // Shows the scene of that kind behind the panel, which stays in front.
    void showBackdrop(int kind);
    // The application's windows in the backdrop's area.
    QImage capture() const;
    // The light-effect views in the panel.
    QList<AuralumeView*> renderers() const;
    // The light-effect capsule's expected frame (y downwards) at the size factor k.
    QRectF capsuleFrame(double k) const;
    // The top of the subtitle bubble, in points below the panel's top edge.
    double bubbleTopBelowPanelTop() const;

private:
    NativeValidationCapture::Screen m_screen;
    QRectF m_panelRect;
    std::unique_ptr<ValidationFixture> m_fixture;
    QPointer<QWidget> m_backdrop;
    QPointer<SubtitlePanel> m_panel;
};

} // namespace sonvela
