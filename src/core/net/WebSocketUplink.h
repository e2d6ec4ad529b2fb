#pragma once

#include <QtGlobal>

class QAbstractSocket;
class QWebSocket;

namespace sonvela {

// The kernel's share of a WebSocket's upload. Left to itself the kernel grows a connection's send buffer
// to megabytes, and a link slower than the audio then hides minutes of it there while every send looks
// done. Asked for this size, the kernel keeps about twice as much (its own bookkeeping included): around
// two seconds of audio, so a slow link shows up within seconds as sends that wait. Still many times what
// real-time audio needs on a link of half a second's round trip.
inline constexpr int kWebSocketSendBufferBytes = 32768;

// The TCP or TLS socket a WebSocket writes through, once its open() has made one; nullptr before.
QAbstractSocket* networkSocketOf(const QWebSocket* socket);

// The bytes given to the WebSocket that the kernel has not taken yet: those in the socket's buffer and,
// over TLS, the encrypted bytes waiting under it.
qint64 unwrittenBytes(const QWebSocket* socket);

// Asks the kernel to keep at most about kWebSocketSendBufferBytes of the connection's upload; a socket
// whose connection is not made yet is not changed (call it once connected).
void limitKernelSendBuffer(QAbstractSocket* networkSocket);

} // namespace sonvela
