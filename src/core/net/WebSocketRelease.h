#pragma once

class QWebSocket;

namespace sonvela {

// How long a socket let go with a close frame may take to finish closing before it is deleted.
inline constexpr int kWebSocketClosingGraceMs = 2000;

// Lets go of a socket the caller no longer listens to: closes an open WebSocket with 1001 (going away)
// and no reason, aborts one that is still opening, and deletes it once it has closed or after the grace
// period, whichever comes first.
void releaseWebSocket(QWebSocket* socket, int closingGraceMs = kWebSocketClosingGraceMs);

} // namespace sonvela
