/*
 * Works out whether the selected provider still lacks credentials, and opens the place where they
 * are entered. The relay provider goes through an account restore or the login sheet. The other
 * providers go to the account category of the advanced settings.
 */
#include "app/model/AppModel.h"

#include "core/async/MainThread.h"

namespace sonvela {

bool AppModel::needsCredentialSetup() const
{
    // No setup prompt is offered while a session runs or the model is busy. Each provider case
    // also answers false while its own credential load is still in progress.
    if (m_running || m_busy)
        return false;
    switch (m_provider) {
    case RealtimeProviderID::tencent:
        if (m_credentialsLoading)
            return false;
        return m_appID.trimmed().isEmpty() || m_secretID.trimmed().isEmpty() || m_secretKey.trimmed().isEmpty();
    case RealtimeProviderID::alibaba:
        if (m_qwenCredentialBusy)
            return false;
        return !m_qwenCredentials.has_value();
    case RealtimeProviderID::sonvela:
        if (m_accountRestoring)
            return false;
        return !accountReady();
    }
    return false;
}

void AppModel::openCredentialSettings()
{
    assertMainThread();
    if (m_provider == RealtimeProviderID::sonvela) {
        // If the account connection is down and no restore is already running, a new restore is
        // tried instead of showing the login sheet.
        if (m_accountConnectionUnavailable && !m_accountRestoring)
            restoreAccount();
        else
            setShowingLogin(true);
        return;
    }
    setShowingAdvancedSettings(true);
    setSettingsCategory(AppSettingsCategory::account);
    setShowingSettings(true);
    setCredentialNavigationRequest(m_credentialNavigationRequest + 1);
}

} // namespace sonvela
