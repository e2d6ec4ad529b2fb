#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace sonvela {

// One text message from the translation relay, reduced to the members the client reads.
struct RelayServerMessage {
    enum class Kind {
        // Valid JSON that carries nothing for the client: not an object, no string "type", an unknown
        // "type", or a known type whose required members are missing or malformed.
        ignored,
        ready,
        caption,
        relayProgress,
        stopped,
        quotaExhausted,
        error,
    };

    // One update of one sentence; the relay sends no times.
    struct Caption {
        QString sentenceID;
        QString text;
        // Empty when absent or not a string.
        QString sourceText;
        // False when absent or not a boolean.
        bool isFinal = false;
        // Absent when missing or not an integral number.
        std::optional<int64_t> speakerID;

        bool operator==(const Caption&) const = default;
    };

    Kind kind = Kind::ignored;
    // kind == caption.
    Caption caption;
    // kind == relayProgress: forwarded audio in ms, never negative.
    int64_t forwardedAudioMs = 0;
    // kind == error: the "code" member, "unknown" when absent or not a string.
    QString errorCode;

    // Parses one text frame. Returns nothing when the text is not valid JSON: the caller treats that
    // as a transport failure.
    static std::optional<RelayServerMessage> parse(const QByteArray& utf8);

    bool operator==(const RelayServerMessage&) const = default;
};

} // namespace sonvela
