#pragma once

#include "core/session/TranslationSentence.h"

#include <optional>

namespace sonvela {

// What a provider delivers through its event callback: a sentence, `connected` or `closed`.
class TranslationEvent {
public:
    enum class Kind { sentence, connected, closed };

    static TranslationEvent makeSentence(TranslationSentence sentence)
    {
        TranslationEvent event(Kind::sentence);
        event.m_sentence = std::move(sentence);
        return event;
    }
    static TranslationEvent connected() { return TranslationEvent(Kind::connected); }
    static TranslationEvent closed() { return TranslationEvent(Kind::closed); }

    Kind kind() const { return m_kind; }
    // The payload of a `sentence` event; absent for the other kinds.
    const std::optional<TranslationSentence>& sentence() const { return m_sentence; }

    bool operator==(const TranslationEvent&) const = default;

private:
    explicit TranslationEvent(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
    std::optional<TranslationSentence> m_sentence;
};

} // namespace sonvela
