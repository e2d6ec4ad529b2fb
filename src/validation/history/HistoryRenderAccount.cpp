#include "validation/history/HistoryRenderAccount.h"

#include "core/account/AccountClient.h"
#include "validation/account/AccountFixtureService.h"

namespace sonvela {

HistoryRenderAccount HistoryRenderAccount::make()
{
    // The account validations' scripted service, online, holding its first refresh token.
    auto service = std::make_shared<AccountSessionValidation::Fixture>();
    std::shared_ptr<AccountClient> client = service->client();
    return { service, std::move(client) };
}

} // namespace sonvela
