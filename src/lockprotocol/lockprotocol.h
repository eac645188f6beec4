#pragma once

#include "jsonreader.h"
#include "jsonwriter.h"
#include "statements.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Framing of the lockserver protocol, shared by the client (TSocketConnection)
// and the lockserver: each message is a 4-byte big-endian length followed by
// that many bytes of one UTF-8 JSON object.
namespace kx::lockprotocol {

constexpr qsizetype HeaderSize = 4;
// The largest message body either side accepts.
constexpr quint32 MaxMessageSize = 1024 * 1024;
// The largest body the server accepts before a hello was accepted: a hello is
// well under 1 KiB, and a peer that has proved nothing holds little memory.
constexpr quint32 MaxHelloSize = 4 * 1024;

// A message being written: room for the length header, then the JSON text
// written through Json(); Frame() fills in the header and gives the bytes.
class MessageWriter
{
public:
    MessageWriter();
    MessageWriter(const MessageWriter &) = delete;
    MessageWriter &operator=(const MessageWriter &) = delete;
    JsonWriter &Json() { return m_json; }
    QByteArray Frame();

private:
    QByteArray m_frame;
    JsonWriter m_json;
};

// The length header followed by the compact JSON text.
QByteArray EncodeMessage(const QJsonObject &message);
// The length header followed by body, a message's JSON text.
QByteArray Framed(QByteArrayView body);

enum class FrameStatus {
    Incomplete, // wait for more bytes
    Complete,   // message filled in, its bytes taken from the buffer
    Oversize,   // the announced length exceeds the limit (MaxMessageSize)
    Malformed   // the body is no JSON object; its bytes were taken from the buffer
};

// Takes one message from the front of buffer when it is all there. On
// Oversize and Malformed, error says what was wrong. limit: the largest body taken.
FrameStatus TakeMessage(QByteArray &buffer, JsonDocument &message, QString &error,
                        quint32 limit = MaxMessageSize);
// The same, as Qt's JSON object (for tests and tools).
FrameStatus TakeMessage(QByteArray &buffer, QJsonObject &message, QString &error,
                        quint32 limit = MaxMessageSize);

// How many whole messages lie at the front of buffer, counting at most atMost.
int CompleteMessages(const QByteArray &buffer, int atMost);

// "Message of N bytes exceeds the limit of 1048576 bytes"
QString OversizeText(quint64 size, quint32 limit = MaxMessageSize);

// Answers: {"ok":true, ...} or {"ok":false,"error":text}.
QByteArray ErrorReply(const QString &text);
// The answer to a request skipped because the one before it was refused.
QByteArray SkippedReply();

} // namespace kx::lockprotocol
