#pragma once

#include <QString>
#include <QUrl>
#include <variant>

namespace sonvela {

// Credentials for one provider: one case per service.
struct RealtimeProviderAuthentication {
    // Tencent Cloud application identifier and API key pair.
    struct Tencent {
        QString appID;
        QString secretID;
        QString secretKey;
        bool operator==(const Tencent&) const = default;
    };
    // DashScope API key, workspace (may be empty) and region ("cn-beijing" or "ap-southeast-1").
    struct Alibaba {
        QString apiKey;
        QString workspaceID;
        QString region;
        bool operator==(const Alibaba&) const = default;
    };
    // The signed-in account's access token and the relay's base address.
    struct Sonvela {
        QString accessToken;
        QUrl serverURL;
        bool operator==(const Sonvela&) const = default;
    };

    std::variant<Tencent, Alibaba, Sonvela> value;

    const Tencent* tencent() const { return std::get_if<Tencent>(&value); }
    const Alibaba* alibaba() const { return std::get_if<Alibaba>(&value); }
    const Sonvela* sonvela() const { return std::get_if<Sonvela>(&value); }

    bool operator==(const RealtimeProviderAuthentication&) const = default;
};

} // namespace sonvela
