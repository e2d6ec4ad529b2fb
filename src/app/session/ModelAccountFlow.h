#pragma once

#include "app/session/SessionAccountFlow.h"

#include <QPointer>

namespace sonvela {

class AppModel;

// The account of a relay session as the application model keeps it: the model's account client,
// readiness, balance and balance refresh.
class ModelAccountFlow final : public SessionAccountFlow {
public:
    explicit ModelAccountFlow(AppModel* model);

    bool accountReady() const override;
    QCoro::Task<void> updateMe(CancellationToken token) override;
    void syncAccountState() override;
    std::optional<int64_t> availableMs() const override;
    QCoro::Task<void> refreshAccountBalance() override;
    QCoro::Task<QString> validAccessToken(CancellationToken token) override;
    QUrl baseURL() const override;

private:
    QPointer<AppModel> m_model;
};

} // namespace sonvela
