#pragma once

#include <memory>

namespace sonvela {

class AccountClient;

// A signed-out account client whose token store, clock and transport are a scripted account service
// holding one restorable sign-in (the account validations' fixture, online); the service lives as long
// as this value.
struct HistoryRenderAccount {
    std::shared_ptr<void> service;
    std::shared_ptr<AccountClient> client;

    static HistoryRenderAccount make();
};

} // namespace sonvela
