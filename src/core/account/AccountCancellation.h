#pragma once

#include <exception>

namespace sonvela {

// Thrown by the account client when it drops a result: the calling task was cancelled, or a newer
// sign-in or a sign-out overtook the operation. It is not an AccountError; callers treat it as no
// result, not as a failure to report.
class AccountCancellation : public std::exception {
public:
    const char* what() const noexcept override { return "account operation cancelled"; }
};

} // namespace sonvela
