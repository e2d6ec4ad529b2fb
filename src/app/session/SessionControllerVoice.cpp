// The local voice monitor of a session: availability and observations feed the health monitor.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"
#include "core/async/MainThread.h"
#include "core/voice/LocalVoiceMonitor.h"

#include <QCoreApplication>

namespace sonvela {

void SessionController::prepareLocalVoice()
{
    SessionRuntime& session = m_model->session();
    if (!m_options.voiceRuntimeURL || !m_options.voiceModelURL)
        return;
    const QUuid generation = session.voiceGeneration;
    if (session.localVoice) {
        session.localVoice->reset();
    } else {
        // The monitor reports on its own worker: each report hops to the main thread and acts only for
        // the monitor generation it was made for.
        const QPointer<SessionController> self(this);
        // A report also carries the monitor's own generation: one overtaken by a reset is stale.
        auto current = [](const QPointer<SessionController>& controller, const QUuid& generation, uint64_t monitorGeneration) {
            if (!controller || !controller->m_model || !controller->m_model->running())
                return false;
            const SessionRuntime& runtime = controller->m_model->session();
            return runtime.voiceGeneration == generation && runtime.localVoice && runtime.localVoice->isCurrent(monitorGeneration);
        };
        auto onAvailability = [self, generation, current](bool available, uint64_t monitorGeneration) {
            postToMainThread(QCoreApplication::instance(), [self, generation, current, available, monitorGeneration] {
                if (!current(self, generation, monitorGeneration))
                    return;
                self->m_model->session().translationHealth.setDetectorAvailable(available);
                self->traceEvent(QStringLiteral("local_voice_availability"), { { QStringLiteral("available"), available } });
                self->recordHealth(HealthDiagnosticLog::Event::detectorAvailability, true);
            });
        };
        auto onObservation = [self, generation, current](LocalVoiceObservation observation, uint64_t monitorGeneration) {
            postToMainThread(QCoreApplication::instance(), [self, generation, current, observation, monitorGeneration] {
                if (!current(self, generation, monitorGeneration))
                    return;
                self->m_model->session().translationHealth.voice(observation);
            });
        };
        session.localVoice = std::make_shared<LocalVoiceMonitor>(*m_options.voiceRuntimeURL, *m_options.voiceModelURL,
            std::move(onAvailability), std::move(onObservation));
        session.localVoice->reset();
    }
    session.localVoice->prepare();
}

void SessionController::clearLocalVoice()
{
    SessionRuntime& session = m_model->session();
    session.voiceGeneration = QUuid::createUuid();
    if (session.localVoice)
        session.localVoice->reset();
    session.localVoice.reset();
}

} // namespace sonvela
