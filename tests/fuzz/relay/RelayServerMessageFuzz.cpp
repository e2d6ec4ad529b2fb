// Any text frame from the relay: parsing never fails other than with "not JSON", and what it reads is
// within the documented bounds.

#include "core/providers/relay/RelayServerMessage.h"
#include "support/fuzz/FuzzInput.h"

#include <QByteArray>

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray utf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<RelayServerMessage> message = RelayServerMessage::parse(utf8);
    if (!message)
        return 0;
    if (message->kind == RelayServerMessage::Kind::relayProgress)
        fuzz::require(message->forwardedAudioMs >= 0, "forwarded audio is never negative");
    if (message->kind == RelayServerMessage::Kind::error)
        fuzz::require(!message->errorCode.isNull(), "an error always has a code");
    return 0;
}
