/*
 * Reads how many upload bytes a TCP socket's kernel queue still holds, using the SIOCOUTQ ioctl,
 * and installs that reader as core/net's counter.
 */
#include "platform/sockets/TcpOutstandingBytes.h"

#include "core/net/WebSocketUplink.h"
#include "platform/sockets/TcpDescriptor.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace sonvela {

qint64 TcpOutstandingBytes::count(qintptr descriptor)
{
    // Only TCP streams are asked, so other descriptors get -1.
    if (!TcpDescriptor::isStream(descriptor))
        return -1;
    const int socket = static_cast<int>(descriptor);
    int bytes = 0;
    // A failed ioctl also gives -1, so 0 means an empty queue.
    if (::ioctl(socket, SIOCOUTQ, &bytes) != 0)
        return -1;
    return bytes;
}

void TcpOutstandingBytes::install()
{
    installOutstandingCounter(&TcpOutstandingBytes::count);
}

} // namespace sonvela
