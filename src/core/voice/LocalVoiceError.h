#pragma once

#include <exception>

namespace sonvela {

// Why local voice detection cannot judge audio. It carries no message: it never reaches the user.
class LocalVoiceError : public std::exception {
public:
    enum class Kind {
        unavailable, // the runtime library or the model cannot be loaded
        invalidAudio, // a block cannot be judged
    };

    static LocalVoiceError unavailable() { return LocalVoiceError(Kind::unavailable); }
    static LocalVoiceError invalidAudio() { return LocalVoiceError(Kind::invalidAudio); }

    Kind kind() const { return m_kind; }
    const char* what() const noexcept override;

    friend bool operator==(const LocalVoiceError& a, const LocalVoiceError& b) { return a.m_kind == b.m_kind; }

private:
    explicit LocalVoiceError(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
};

} // namespace sonvela
