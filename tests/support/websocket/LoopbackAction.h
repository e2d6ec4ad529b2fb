#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QWebSocketProtocol>

namespace sonvela::test {

// One frame a loopback service sends on a connection, or the end of the connection.
struct LoopbackFrame {
    enum class Kind { text, binary, ping, close, abort };

    Kind kind = Kind::text;
    QString text;
    QByteArray data;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
    // A text or binary message goes out in frames of at most this many bytes; 0 leaves it to the socket.
    qint64 frameBytes = 0;
};

// The frames every loopback service can script, made as the service's own action type.
template <typename Action>
struct LoopbackActions : LoopbackFrame {
    // Any text frame, valid JSON or not.
    static Action rawText(QString text)
    {
        Action action;
        action.kind = Kind::text;
        action.text = std::move(text);
        return action;
    }

    static Action json(const QJsonObject& object)
    {
        return rawText(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }

    // The same action sent in frames of at most frameBytes bytes each. The client's socket library drops
    // a connection whose text frame ends inside a character, so with frames of a multiple of three bytes a
    // text whose three-byte characters follow an ASCII start gets leading spaces (which JSON allows) until
    // every frame ends between characters.
    static Action inFrames(Action action, qint64 frameBytes)
    {
        action.frameBytes = frameBytes;
        if (action.kind == Kind::text && frameBytes > 0 && frameBytes % 3 == 0) {
            const QByteArray utf8 = action.text.toUtf8();
            qsizetype ascii = 0;
            while (ascii < utf8.size() && static_cast<uchar>(utf8.at(ascii)) < 0x80)
                ++ascii;
            if (ascii < utf8.size())
                action.text.prepend(QString((3 - ascii % 3) % 3, u' '));
        }
        return action;
    }

    static Action binary(QByteArray data)
    {
        Action action;
        action.kind = Kind::binary;
        action.data = std::move(data);
        return action;
    }

    // A WebSocket ping (heartbeat); the client answers it itself.
    static Action ping()
    {
        Action action;
        action.kind = Kind::ping;
        return action;
    }

    // A WebSocket close frame from the service.
    static Action close(QWebSocketProtocol::CloseCode code)
    {
        Action action;
        action.kind = Kind::close;
        action.closeCode = code;
        return action;
    }

    // Drops the TCP connection without a close frame.
    static Action abort()
    {
        Action action;
        action.kind = Kind::abort;
        return action;
    }
};

} // namespace sonvela::test
