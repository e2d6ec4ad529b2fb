/*
 * Answers a relay session's account questions from the application model. The model is held
 * through a QPointer, so it reads as null once the model is destroyed.
 */
#include "app/session/ModelAccountFlow.h"

#include "app/model/AppModel.h"
#include "core/account/AccountClient.h"

namespace sonvela {

ModelAccountFlow::ModelAccountFlow(AppModel* model)
    : m_model(model)
{
}

// False once the model is gone.
bool ModelAccountFlow::accountReady() const
{
    return m_model && m_model->accountReady();
}

QCoro::Task<void> ModelAccountFlow::updateMe(CancellationToken token)
{
    co_await m_model->account().updateMe(token);
}

void ModelAccountFlow::syncAccountState()
{
    if (m_model)
        m_model->syncAccountStateForSession();
}

// Absent both when the model is gone and when it has no balance.
std::optional<int64_t> ModelAccountFlow::availableMs() const
{
    if (!m_model || !m_model->accountBalance())
        return std::nullopt;
    return m_model->accountBalance()->availableMs;
}

// Does nothing when the model is gone.
QCoro::Task<void> ModelAccountFlow::refreshAccountBalance()
{
    if (m_model)
        co_await m_model->refreshAccountBalance();
}

QCoro::Task<QString> ModelAccountFlow::validAccessToken(CancellationToken token)
{
    const QString accessToken = co_await m_model->account().validAccessToken(token);
    co_return accessToken;
}

// An empty URL once the model is gone.
QUrl ModelAccountFlow::baseURL() const
{
    return m_model ? m_model->account().baseURL() : QUrl();
}

} // namespace sonvela
