#pragma once

#include <QWebSocketProtocol>

class QWebSocket;

namespace sonvela {

// How long a socket closed with a close frame may take to finish closing before it is given up.
inline constexpr int kWebSocketClosingGraceMs = 2000;

// Closes an open WebSocket with the code and no reason, or aborts one that is still opening or closing,
// and aborts the connection when it has not closed within the grace period: a peer that stopped reading
// keeps the close frame, and the socket with it, waiting behind what it has not read. The socket's
// disconnection is reported as for any close.
void closeWebSocket(QWebSocket* socket, QWebSocketProtocol::CloseCode closeCode,
    int closingGraceMs = kWebSocketClosingGraceMs);

// Lets go of a socket the caller no longer listens to: closes an open WebSocket with 1001 (going away)
// and no reason, aborts one that is still opening, and deletes it once it has closed or after the grace
// period, whichever comes first.
void releaseWebSocket(QWebSocket* socket, int closingGraceMs = kWebSocketClosingGraceMs);
// The same, closing an open WebSocket with the given code.
void releaseWebSocket(QWebSocket* socket, QWebSocketProtocol::CloseCode closeCode,
    int closingGraceMs = kWebSocketClosingGraceMs);

} // namespace sonvela
