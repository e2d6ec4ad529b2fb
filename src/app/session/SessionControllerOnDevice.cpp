// The on-device early preview and spoken-language detection of Tencent sessions.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"
#include "core/ondevice/LanguageDetectionSession.h"
#include "core/ondevice/LocalLanguageCandidate.h"

namespace sonvela {

QCoro::Task<void> SessionController::connectEarlyPreview()
{
    co_return;
}

QCoro::Task<void> SessionController::connectDetector()
{
    co_return;
}

void SessionController::handleDetectionCandidate(const LocalLanguageCandidate&)
{
}

void SessionController::retryUncertainSample()
{
}

void SessionController::failDetection(const QString&)
{
}

void SessionController::cancelDetector()
{
    SessionRuntime& session = m_model->session();
    if (const std::shared_ptr<LanguageDetectionSession> detector = std::exchange(session.detector, nullptr))
        detector->cancel();
    if (const std::shared_ptr<LanguageDetectionSession> detector = std::exchange(session.connectingDetector, nullptr))
        detector->cancel();
}

} // namespace sonvela
