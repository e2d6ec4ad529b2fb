#pragma once

#include "ui/lighteffect/AuralumeUniform.h"

#include <QByteArray>
#include <QImage>
#include <QOpenGLContext>
#include <QSize>
#include <QString>
#include <QtGui/qopengl.h>

#include <memory>

class QOffscreenSurface;
class QOpenGLExtraFunctions;
class QOpenGLFramebufferObject;

namespace sonvela {

// One view's render target: a framebuffer of the drawable's size in the GPU's context.
struct AuralumeFrameTarget {
    std::unique_ptr<QOpenGLFramebufferObject> framebuffer;
    AuralumeFrameTarget();
    ~AuralumeFrameTarget(); // releases nothing itself: AuralumeGPU::release does, with its context current
    AuralumeFrameTarget(AuralumeFrameTarget&&) noexcept;
    AuralumeFrameTarget& operator=(AuralumeFrameTarget&&) noexcept;
};

// The light effect's shared GPU objects: the rendering context on the main thread with its offscreen
// surface, and the two linked programs (colour and quiet). Built once per process by AuralumeGPUCache.
// Each frame is one draw of six vertices into the view's framebuffer, read back as a premultiplied image.
class AuralumeGPU {
public:
    AuralumeGPU();
    ~AuralumeGPU();
    AuralumeGPU(const AuralumeGPU&) = delete;
    AuralumeGPU& operator=(const AuralumeGPU&) = delete;

    // The surface format every light-effect context uses: OpenGL 3.3 core, RGBA8 with alpha.
    static QSurfaceFormat surfaceFormat();

    // Draws one frame with the program the uniform's quiet weight chooses, into `target` (made or remade
    // at `drawable` pixels), and returns it top row first as RGBA8888_Premultiplied; a null image when the
    // context cannot be made current.
    QImage drawFrame(AuralumeFrameTarget& target, const AuralumeUniform& uniform, QSize drawable);
    // Frees the target's framebuffer in this context.
    void release(AuralumeFrameTarget& target);

    QOpenGLContext* context() const { return m_context.get(); }

    // Set up by AuralumeGPUCache: the rendering context and its surface are made on the main thread, the
    // programs are linked by a context sharing with it.
    // Compiles and links both programs in the context current on this thread; false with `error` set on
    // any compile or link failure.
    bool buildPrograms(QOpenGLContext& current, const QByteArray& colourFragment, const QByteArray& quietFragment,
        QString& error);
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;

private:
    void warmUp(QOpenGLExtraFunctions& gl);

    GLuint m_pipeline = 0;
    GLuint m_quietPipeline = 0;
    GLuint m_vertexArray = 0;
    GLuint m_uniformBuffer = 0;
};

} // namespace sonvela
