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
