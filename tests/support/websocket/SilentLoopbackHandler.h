#pragma once

#include "support/websocket/LoopbackWebSocketServer.h"

namespace sonvela::test {

// A loopback service that takes what arrives and answers nothing.
class SilentLoopbackHandler : public LoopbackWebSocketServer::Handler {
public:
    void opened(QWebSocket*, int) override { }
    void textReceived(QWebSocket*, int, const QString&) override { }
    void binaryReceived(QWebSocket*, int, const QByteArray&) override { }
    void closed(QWebSocket*, int, std::optional<int>, const QString&) override { }
};

} // namespace sonvela::test
