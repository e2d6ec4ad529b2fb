#pragma once

#include "ui/lighteffect/AuralumeUniform.h"

#include <QByteArray>
#include <QImage>
#include <QOpenGLContext>
#include <QSize>
#include <QString>
#include <QtGui/qopengl.h>

#include <functional>
#include <memory>

class QOffscreenSurface;
class QOpenGLExtraFunctions;
class QOpenGLFramebufferObject;

namespace sonvela {

// One view's render target in the GPU's context: a framebuffer of the drawable's size, and the fence that
// signals when the frame in flight has been drawn.
struct AuralumeFrameTarget {
    std::unique_ptr<QOpenGLFramebufferObject> framebuffer;
    GLsync fence = nullptr; // set while a frame is in flight
    QSize pending; // the pixel size of the frame in flight
    bool inFlight() const { return fence != nullptr; }
    AuralumeFrameTarget();
    ~AuralumeFrameTarget(); // releases nothing itself: AuralumeGPU::release does, with its context current
    AuralumeFrameTarget(AuralumeFrameTarget&&) noexcept;
    AuralumeFrameTarget& operator=(AuralumeFrameTarget&&) noexcept;
};

// The light effect's shared GPU objects: the rendering context on the main thread with its offscreen
// surface, and the two linked programs (colour and quiet). Built once per process by AuralumeGPUCache.
// Each frame is one draw of six vertices into the view's framebuffer, read back as a premultiplied image.
// A frame is submitted without waiting for the renderer: the draw is followed by a fence, and the image
// is read back once the fence has signalled. (Mesa's software renderer reads into a pixel buffer only by
// waiting for the draw at once, so the read-back is not queued behind the draw.)
class AuralumeGPU {
public:
    AuralumeGPU();
    ~AuralumeGPU();
    AuralumeGPU(const AuralumeGPU&) = delete;
    AuralumeGPU& operator=(const AuralumeGPU&) = delete;

    // The surface format every light-effect context uses: OpenGL 3.3 core, RGBA8 with alpha.
    static QSurfaceFormat surfaceFormat();

    // Submits one frame with the program the uniform's quiet weight chooses, into `target` (made or
    // remade at `drawable` pixels), and returns without waiting for it. False
    // (nothing submitted) when a frame of the target is still in flight, the size is empty or the context
    // cannot be made current.
    bool submitFrame(AuralumeFrameTarget& target, const AuralumeUniform& uniform, QSize drawable);
    // Whether the target's frame in flight has been drawn, waiting at most `timeoutMs`;
    // true when none is in flight.
    bool frameReady(AuralumeFrameTarget& target, int timeoutMs = 0);
    // The finished frame read back, top row first as RGBA8888_Premultiplied, ending the target's flight
    // (waits for the renderer if the frame is not ready); a null image when none was in flight or the
    // context is gone.
    QImage takeFrame(AuralumeFrameTarget& target);
    // Submits a frame and waits for it: the three above in one.
    QImage drawFrame(AuralumeFrameTarget& target, const AuralumeUniform& uniform, QSize drawable);
    // Frees the target's framebuffer and fence in this context, a frame in flight or not.
    void release(AuralumeFrameTarget& target);

    // Framebuffers and fences held by all targets in this process (each released target gives its own
    // back).
    static int liveTargetObjects();

    QOpenGLContext* context() const { return m_context.get(); }

    // Set up by AuralumeGPUCache: the rendering context and its surface are made on the main thread, the
    // programs are linked by a context sharing with it.
    // Compiles and links both programs in the context current on this thread; false with `error` set on
    // any compile or link failure, or when `proceed` (asked before each step: a link, the warm-up) says
    // false.
    bool buildPrograms(QOpenGLContext& current, const QByteArray& colourFragment, const QByteArray& quietFragment,
        QString& error, const std::function<bool()>& proceed = {});
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;

private:
    void warmUp(QOpenGLExtraFunctions& gl);
    bool makeCurrent();

    GLuint m_pipeline = 0;
    GLuint m_quietPipeline = 0;
    GLuint m_vertexArray = 0;
    GLuint m_uniformBuffer = 0;
};

} // namespace sonvela
