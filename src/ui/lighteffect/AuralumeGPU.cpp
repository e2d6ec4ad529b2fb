/*
 * Renders the light effect with OpenGL. It compiles and links two shader programs, each bound to
 * uniform binding point 0, and draws frames into per-view framebuffers for read-back.
 * buildPrograms links the programs in whichever context is current and runs a warm-up draw. After
 * that, each frame goes submitFrame, then frameReady (optional), then takeFrame, or all three at
 * once through drawFrame. Each step makes the rendering context current on its offscreen surface
 * and releases it before returning. A process-wide counter tracks the framebuffers and fences held
 * by targets, so tests can check that release gives every one back.
 */
#include "ui/lighteffect/AuralumeGPU.h"

#include "ui/lighteffect/AuralumeShaders.h"

#include <QOffscreenSurface>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>

#include <algorithm>

namespace sonvela {
namespace {

// Counts framebuffers and fences held across all targets. submitFrame adds one for a new
// framebuffer and one for each fence. takeFrame subtracts the fence, and release subtracts
// whatever the target still holds.
int s_liveTargetObjects = 0;

// Returns the shader name, or 0 with `error` taken from the info log. The buffer holds 2047
// characters plus the terminator. A failed shader is deleted here, so the caller owns only a
// nonzero result.
GLuint compileShader(QOpenGLExtraFunctions& gl, GLenum kind, const QByteArray& source, QString& error)
{
    const GLuint shader = gl.glCreateShader(kind);
    const char* text = source.constData();
    const GLint length = GLint(source.size());
    gl.glShaderSource(shader, 1, &text, &length);
    gl.glCompileShader(shader);
    GLint ok = 0;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        gl.glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        error = QString::fromUtf8(log);
        gl.glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Returns a linked program, or 0 with `error` set from whichever stage failed. Each path that
// returns 0 deletes every shader and program it made.
GLuint linkProgram(QOpenGLExtraFunctions& gl, const QByteArray& vertexSource, const QByteArray& fragmentSource,
    QString& error)
{
    const GLuint vertex = compileShader(gl, GL_VERTEX_SHADER, vertexSource, error);
    if (!vertex)
        return 0;
    const GLuint fragment = compileShader(gl, GL_FRAGMENT_SHADER, fragmentSource, error);
    if (!fragment) {
        gl.glDeleteShader(vertex);
        return 0;
    }
    const GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, vertex);
    gl.glAttachShader(program, fragment);
    gl.glLinkProgram(program);
    // Deleting right after linking only marks the shaders. The program keeps its compiled code, so
    // nothing leaks once the program is deleted.
    gl.glDeleteShader(vertex);
    gl.glDeleteShader(fragment);
    GLint ok = 0;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // The block index is only asked of a linked program. A program that links but lacks ALUniform
    // is refused, because every draw feeds its data through that block.
    const GLuint block = ok ? gl.glGetUniformBlockIndex(program, "ALUniform") : GL_INVALID_INDEX;
    if (!ok || block == GL_INVALID_INDEX) {
        char log[2048] = {};
        gl.glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
        error = ok ? QStringLiteral("the program has no ALUniform block") : QString::fromUtf8(log);
        gl.glDeleteProgram(program);
        return 0;
    }
    // Binding point 0 is the one submitFrame and warmUp attach the uniform buffer to with
    // glBindBufferBase.
    gl.glUniformBlockBinding(program, block, 0);
    return program;
}

} // namespace

AuralumeFrameTarget::AuralumeFrameTarget() = default;
AuralumeFrameTarget::~AuralumeFrameTarget() = default;
AuralumeFrameTarget::AuralumeFrameTarget(AuralumeFrameTarget&&) noexcept = default;
AuralumeFrameTarget& AuralumeFrameTarget::operator=(AuralumeFrameTarget&&) noexcept = default;

AuralumeGPU::AuralumeGPU() = default;

// GL names can only be deleted with their context current. If the context or surface is missing,
// or cannot be made current, the names are left to go with the context.
AuralumeGPU::~AuralumeGPU()
{
    if (m_context && m_surface && m_context->makeCurrent(m_surface.get())) {
        QOpenGLExtraFunctions* gl = m_context->extraFunctions();
        if (m_pipeline)
            gl->glDeleteProgram(m_pipeline);
        if (m_quietPipeline)
            gl->glDeleteProgram(m_quietPipeline);
        if (m_vertexArray)
            gl->glDeleteVertexArrays(1, &m_vertexArray);
        if (m_uniformBuffer)
            gl->glDeleteBuffers(1, &m_uniformBuffer);
        m_context->doneCurrent();
    }
}

QSurfaceFormat AuralumeGPU::surfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    return format;
}

// `stopped` is checked before the first link, after each link, and before the warm-up. A program
// linked before a stop stays in m_pipeline, and the destructor deletes it.
bool AuralumeGPU::buildPrograms(QOpenGLContext& current, const QByteArray& colourFragment,
    const QByteArray& quietFragment, QString& error, const std::function<bool()>& proceed)
{
    const auto stopped = [&] {
        if (proceed && !proceed()) {
            error = QStringLiteral("the build was given up");
            return true;
        }
        return false;
    };
    QOpenGLExtraFunctions* gl = current.extraFunctions();
    const QByteArray vertex = AuralumeShaders::vertexSource();
    if (stopped())
        return false;
    m_pipeline = linkProgram(*gl, vertex, colourFragment, error);
    if (!m_pipeline || stopped())
        return false;
    m_quietPipeline = linkProgram(*gl, vertex, quietFragment, error);
    if (!m_quietPipeline || stopped())
        return false;
    warmUp(*gl);
    gl->glFinish(); // the programs are complete before another context uses them
    return true;
}

// Software drivers translate a program to machine code on its first draw; one small draw of each program
// with the frame's blending and target format does that here, in the building context, instead of in the
// first frame on the main thread.
void AuralumeGPU::warmUp(QOpenGLExtraFunctions& gl)
{
    // Uses a throwaway 8 × 4 RGBA8 texture framebuffer, the same blend function and binding point
    // 0 as real frames. This makes each program's first draw happen here. Every object made here
    // is deleted before returning.
    GLuint texture = 0, framebuffer = 0, vertexArray = 0, buffer = 0;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 8, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl.glGenVertexArrays(1, &vertexArray);
    gl.glGenBuffers(1, &buffer);
    gl.glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    AuralumeSample sample = AuralumeSample::preset(AuralumeMode::waiting);
    sample.logo = 0.5;
    const AuralumeUniform uniform(sample, QSizeF(8, 4), QSizeF(8, 4), { 0, 0, 1, 0 });
    gl.glBufferData(GL_UNIFORM_BUFFER, sizeof uniform, &uniform, GL_STATIC_DRAW);
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffer);
    gl.glViewport(0, 0, 8, 4);
    gl.glEnable(GL_BLEND);
    gl.glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.glBindVertexArray(vertexArray);
    // Draws both programs, so each gets its first draw here.
    for (const GLuint program : { m_pipeline, m_quietPipeline }) {
        gl.glUseProgram(program);
        gl.glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    gl.glFinish();
    gl.glUseProgram(0);
    gl.glBindVertexArray(0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteVertexArrays(1, &vertexArray);
    gl.glDeleteBuffers(1, &buffer);
    gl.glDeleteFramebuffers(1, &framebuffer);
    gl.glDeleteTextures(1, &texture);
}

bool AuralumeGPU::makeCurrent()
{
    return m_context && m_surface && m_context->makeCurrent(m_surface.get());
}

bool AuralumeGPU::submitFrame(AuralumeFrameTarget& target, const AuralumeUniform& uniform, QSize drawable)
{
    // Checking inFlight first keeps a second fence from overwriting one that has not been taken.
    // Without the check, the earlier fence could never be deleted.
    if (drawable.isEmpty() || target.inFlight() || !makeCurrent())
        return false;
    QOpenGLExtraFunctions* gl = m_context->extraFunctions();
    // Vertex arrays are not shared between contexts: this context makes its own on the first frame.
    if (!m_vertexArray) {
        gl->glGenVertexArrays(1, &m_vertexArray);
        gl->glGenBuffers(1, &m_uniformBuffer);
        gl->glBindBuffer(GL_UNIFORM_BUFFER, m_uniformBuffer);
        gl->glBufferData(GL_UNIFORM_BUFFER, sizeof(AuralumeUniform), nullptr, GL_DYNAMIC_DRAW);
    }
    // A size change replaces the framebuffer. The counter only rises when there was none, because
    // the old framebuffer's slot is reused. For example, resizing from 200 × 80 to 300 × 120 keeps
    // the count the same.
    if (!target.framebuffer || target.framebuffer->size() != drawable) {
        if (!target.framebuffer)
            ++s_liveTargetObjects;
        QOpenGLFramebufferObjectFormat format;
        format.setInternalTextureFormat(GL_RGBA8);
        target.framebuffer = std::make_unique<QOpenGLFramebufferObject>(drawable, format);
    }
    target.framebuffer->bind();
    gl->glViewport(0, 0, drawable.width(), drawable.height());
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glClearColor(0, 0, 0, 0);
    // Clearing to transparent black makes the read-back start from zero, so blending adds only
    // this frame's light.
    gl->glClear(GL_COLOR_BUFFER_BIT);
    // Premultiplied source-over.
    gl->glEnable(GL_BLEND);
    gl->glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Uses the quiet program when the uniform's quiet weight is above 0.0001, and the colour
    // program otherwise.
    gl->glUseProgram(AuralumeUniform::quietWeightOf(uniform) > 0.0001f ? m_quietPipeline : m_pipeline);
    gl->glBindBuffer(GL_UNIFORM_BUFFER, m_uniformBuffer);
    // New storage for every frame: another view's frame may still be reading the old one.
    gl->glBufferData(GL_UNIFORM_BUFFER, sizeof(AuralumeUniform), &uniform, GL_STREAM_DRAW);
    gl->glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_uniformBuffer);
    gl->glBindVertexArray(m_vertexArray);
    // Draws six vertices with no vertex attributes. The vertex shader places them from
    // gl_VertexID.
    gl->glDrawArrays(GL_TRIANGLES, 0, 6);

    // The fence follows the draw; the read-back waits until it has signalled.
    target.fence = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (target.fence)
        ++s_liveTargetObjects;
    target.pending = drawable;
    gl->glFlush(); // the renderer starts now, and the fence can signal
    gl->glBindVertexArray(0);
    gl->glUseProgram(0);
    target.framebuffer->release();
    m_context->doneCurrent();
    // If fence creation fails, false is returned and the target is not in flight. Its framebuffer
    // stays, and it is still counted.
    return target.fence != nullptr;
}

bool AuralumeGPU::frameReady(AuralumeFrameTarget& target, int timeoutMs)
{
    if (!target.inFlight())
        return true;
    // With no current context there is no fence to wait on. Returning true lets the caller go on
    // to takeFrame, which then returns a null image.
    if (!makeCurrent())
        return true; // the context is gone: nothing is left to wait for
    QOpenGLExtraFunctions* gl = m_context->extraFunctions();
    // Converts milliseconds to the nanoseconds glClientWaitSync expects. For example, 16 ms
    // becomes 16,000,000 ns. A negative timeout is clamped to 0, which only polls.
    const GLuint64 timeout = GLuint64(std::max(0, timeoutMs)) * 1000000u;
    // The flush bit makes sure the fence command reaches the renderer, so a wait with a timeout
    // can end.
    const GLenum status = gl->glClientWaitSync(target.fence, GL_SYNC_FLUSH_COMMANDS_BIT, timeout);
    m_context->doneCurrent();
    // A failed wait is treated as done: taking the frame then waits in the driver instead.
    return status != GL_TIMEOUT_EXPIRED;
}

QImage AuralumeGPU::takeFrame(AuralumeFrameTarget& target)
{
    if (!target.inFlight())
        return {};
    const QSize size = target.pending;
    // The fence's count is given back before makeCurrent. This keeps the counter right even when
    // the context is lost.
    --s_liveTargetObjects;
    if (!makeCurrent()) {
        target.fence = nullptr; // went with the context
        return {};
    }
    QOpenGLExtraFunctions* gl = m_context->extraFunctions();
    gl->glDeleteSync(target.fence);
    target.fence = nullptr;
    QImage image(size, QImage::Format_RGBA8888_Premultiplied);
    target.framebuffer->bind();
    // RGBA8 rows are width × 4 bytes, so an alignment of 4 adds no padding. The rows land packed
    // in the QImage buffer, which glReadPixels fills directly.
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    target.framebuffer->release();
    m_context->doneCurrent();
    return std::move(image).mirrored(false, true); // the framebuffer's first row is the bottom one
}

QImage AuralumeGPU::drawFrame(AuralumeFrameTarget& target, const AuralumeUniform& uniform, QSize drawable)
{
    if (!submitFrame(target, uniform, drawable))
        return {};
    return takeFrame(target);
}

void AuralumeGPU::release(AuralumeFrameTarget& target)
{
    // Counts what this target holds, so the counter drops by exactly that amount. For example, a
    // framebuffer with a fence in flight subtracts 2, and an empty target returns here.
    const int held = (target.framebuffer ? 1 : 0) + (target.fence ? 1 : 0);
    s_liveTargetObjects -= held;
    if (held == 0)
        return;
    if (makeCurrent()) {
        // Deleting the fence here also ends any frame in flight. Its image is never read back.
        if (target.fence)
            m_context->extraFunctions()->glDeleteSync(target.fence);
        target.framebuffer.reset();
        m_context->doneCurrent();
    } else {
        (void)target.framebuffer.release(); // the context is gone; its objects went with it
    }
    target.fence = nullptr;
    target.pending = {};
}

int AuralumeGPU::liveTargetObjects()
{
    return s_liveTargetObjects;
}

} // namespace sonvela
