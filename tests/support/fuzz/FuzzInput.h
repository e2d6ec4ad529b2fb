#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sonvela::fuzz {

// Reads a fuzz input front to back as a sequence of small decisions. Once the bytes run out every read
// gives zero (or an empty text), so any input drives a complete run.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool isEmpty() const { return m_offset >= m_size; }

    uint8_t takeByte() { return isEmpty() ? 0 : m_data[m_offset++]; }

    bool takeBool() { return (takeByte() & 1) != 0; }

    // A whole number in [low, high], from one or two bytes.
    int takeInt(int low, int high)
    {
        const unsigned span = static_cast<unsigned>(high - low) + 1;
        unsigned value = takeByte();
        if (span > 256)
            value = (value << 8) | takeByte();
        return low + static_cast<int>(value % span);
    }

    // Up to `maximumBytes` raw bytes as UTF-8: a length byte, then the bytes. Invalid sequences reach
    // the code under test as replacement characters, as they would from a decoder.
    QString takeText(int maximumBytes) { return QString::fromUtf8(takeBytes(maximumBytes)); }

    QByteArray takeBytes(int maximumBytes)
    {
        const size_t wanted = static_cast<size_t>(takeInt(0, maximumBytes));
        const size_t length = std::min(wanted, m_size - std::min(m_offset, m_size));
        QByteArray bytes(reinterpret_cast<const char*>(m_data + m_offset), static_cast<qsizetype>(length));
        m_offset += length;
        return bytes;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

// Stops the run with a message when a property of the code under test does not hold, so the fuzzer
// keeps the input that broke it.
inline void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz property failed: %s\n", what);
        std::abort();
    }
}

} // namespace sonvela::fuzz
