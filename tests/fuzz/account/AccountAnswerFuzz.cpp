// The account service's answers on arbitrary bytes: the first two bytes are the HTTP status (big
// endian), the rest is the body. Every endpoint's decoding runs on it, and the mapping of the answer to a
// result or an error.

#include "core/account/AccountCancellation.h"
#include "core/account/AccountError.h"
#include "core/account/AccountMe.h"
#include "core/account/AccountProtocol.h"
#include "core/account/AccountTokens.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int status = (data[0] << 8) | data[1];
    const QByteArray body(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));

    AccountTokens::fromAnswer(body);
    AccountMe::fromAnswer(body);
    AccountProtocol::isCodeResponse(body);
    AccountProtocol::isLogoutResponse(body);
    if (AccountProtocol::errorForAnswer(body).description().isEmpty())
        std::abort(); // every error has a sentence

    for (const bool cancelled : { false, true }) {
        CancellationToken token;
        if (cancelled)
            token.cancel();
        try {
            const QByteArray answered = AccountProtocol::interpret(AccountTransportResult::http(status, body), token);
            if (status < 200 || status > 299 || answered != body)
                std::abort();
        } catch (const AccountError& error) {
            if (status >= 200 && status <= 299)
                std::abort(); // a 2xx answer is passed on whole
            if (error.description().isEmpty())
                std::abort();
        } catch (const AccountCancellation&) {
            std::abort(); // only a failed transport means cancellation
        }
    }
    return 0;
}
