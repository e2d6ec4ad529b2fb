#pragma once

#include <QtGlobal>

class QAbstractSocket;
class QHostAddress;
class QWebSocket;

namespace sonvela {

// The kernel's share of a WebSocket's upload. Left to itself the kernel keeps megabytes of a connection's
// upload unsent, and a link slower than the audio then hides minutes of it there while every send looks
// done. Asked to keep at most this much unsent, the kernel stops taking writes once about this much (and
// at most the segment it is filling) waits to be sent: around a second of audio, so a slow link shows up
// within seconds as sends that wait. What is in flight is not counted: it grows with the link's round
// trip as the kernel's congestion control lets it, so a long round trip still carries real-time audio.
inline constexpr int kWebSocketUnsentBytes = 32768;

// What the platform does to a connection's socket once it has connected: keeps at most about `bytes` of
// its upload unsent in the kernel; false when the socket did not take it. Core has no OS headers, so the
// application installs the platform's (platform/sockets) once per process, before anything connects;
// without one the kernel's own defaults stay.
using UnsentLimiter = bool (*)(qintptr descriptor, int bytes);
// Installs the limiter every connection made afterwards is given (nullptr: none); returns the one before.
UnsentLimiter installUnsentLimiter(UnsentLimiter limiter);

// What the platform tells of a connection's socket: the bytes of its upload the kernel still holds, sent
// and not yet acknowledged by the peer or not sent yet; negative when it cannot tell. Installed by the
// application with the limiter; without one nothing is counted.
using OutstandingCounter = qint64 (*)(qintptr descriptor);
// Installs the counter (nullptr: none); returns the one before.
OutstandingCounter installOutstandingCounter(OutstandingCounter counter);

// What the platform tells of a connection's socket: the least round trip the kernel has measured on it, in
// seconds; negative when it cannot tell. Installed by the application with the counter; without one
// nothing is read.
using MinimumRoundTripReader = double (*)(qintptr descriptor);
// Installs the reader (nullptr: none); returns the one before.
MinimumRoundTripReader installMinimumRoundTripReader(MinimumRoundTripReader reader);

// What the platform tells of a descriptor: whether the kernel has it as a TCP connection from the local
// endpoint to the peer's given. A socket's descriptor is the kernel's only when the socket connects by
// itself: through a proxy engine (SOCKS) it is a number the engine gives, which may name nothing or another
// connection of the process. Installed by the application with the counter; without one no descriptor is
// used, and nothing is counted, read or limited.
using ConnectionConfirmer = bool (*)(qintptr descriptor, const QHostAddress& localAddress, quint16 localPort,
    const QHostAddress& peerAddress, quint16 peerPort);
// Installs the confirmer (nullptr: none); returns the one before.
ConnectionConfirmer installConnectionConfirmer(ConnectionConfirmer confirmer);

// The descriptor of the network socket's own connection: while it is connected, and once the installed
// confirmer has the kernel confirm that the descriptor is that connection (its endpoints are the ones the
// socket reports); -1 otherwise. The counter, the reader and the limiter are given no other descriptor.
qintptr kernelDescriptorOf(const QAbstractSocket* networkSocket);

// The TCP or TLS socket a WebSocket writes through, once its open() has made one; nullptr before.
QAbstractSocket* networkSocketOf(const QWebSocket* socket);

// The bytes given to the WebSocket that the kernel has not taken yet: those in the socket's buffer and,
// over TLS, the encrypted bytes waiting under it.
qint64 unwrittenBytes(const QWebSocket* socket);

// The bytes of the connection's upload the kernel still holds (unacknowledged or unsent), through the
// installed counter; negative when there is no counter, no connection or the kernel cannot tell.
qint64 kernelOutstandingBytes(const QWebSocket* socket);

// The least round trip the kernel has measured on the connection, in seconds, through the installed reader;
// negative when there is no reader, no connection or the kernel cannot tell.
double kernelMinimumRoundTripSeconds(const QWebSocket* socket);

// Keeps at most about kWebSocketUnsentBytes of the connection's upload unsent in the kernel, through the
// installed limiter; a socket whose connection is not made yet (no descriptor) is not changed, so call
// it once connected (once per connection). A connection whose descriptor the kernel does not confirm
// (through a proxy engine) is left as it is, and the "sonvela.net" log says once, here, that its upload
// cannot see what the kernel holds: what waits for the kernel's count goes on without it.
void limitUnsentUpload(QAbstractSocket* networkSocket);

} // namespace sonvela
