/*
 * Frames protocol messages in both directions. On the way out, MessageWriter, EncodeMessage and
 * Framed each leave room for the 4-byte big-endian length, put the JSON after it and then fill the
 * length in. On the way in, TakeMessage checks the announced length against a limit, cuts one body
 * off the front of the receive buffer and parses it into a JsonDocument. CompleteMessages only
 * counts whole frames and takes none. ErrorReply and SkippedReply build reply bodies with no
 * header.
 */
#include "lockprotocol.h"

#include <QtEndian>

namespace kx::lockprotocol {

// m_frame is declared before m_json, so it already holds the zeroed header when m_json takes its
// reference; the JSON is appended after the header.
MessageWriter::MessageWriter() : m_frame(HeaderSize, '\0'), m_json(m_frame)
{
    m_frame.reserve(256);
}

QByteArray MessageWriter::Frame()
{
    // The length counts every byte written after the header, so Frame belongs after the JSON is
    // complete; the bytes are moved out, not copied.
    qToBigEndian<quint32>(static_cast<quint32>(m_frame.size() - HeaderSize), m_frame.data());
    return std::move(m_frame);
}

QByteArray EncodeMessage(const QJsonObject &message)
{
    QByteArray frame(HeaderSize, '\0');
    frame.reserve(256);
    AppendJson(frame, message);
    qToBigEndian<quint32>(static_cast<quint32>(frame.size() - HeaderSize), frame.data());
    return frame;
}

QByteArray Framed(QByteArrayView body)
{
    QByteArray frame(HeaderSize, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(body.size()), frame.data());
    frame += body;
    return frame;
}

FrameStatus TakeMessage(QByteArray &buffer, JsonDocument &message, QString &error, quint32 limit)
{
    if (buffer.size() < HeaderSize)
        return FrameStatus::Incomplete;
    const quint32 size = qFromBigEndian<quint32>(buffer.constData());
    // Checked before waiting for the body, so a huge announced length is refused at once instead
    // of being buffered; the buffer is left as it was.
    if (size > limit) {
        error = OversizeText(size, limit);
        return FrameStatus::Oversize;
    }
    if (buffer.size() - HeaderSize < qsizetype(size))
        return FrameStatus::Incomplete;

    QByteArray body;
    // With exactly one message buffered, moving the buffer out spares a copy of the body; only the
    // header is removed.
    if (buffer.size() == HeaderSize + qsizetype(size)) {
        // The usual case, one message in the buffer: its bytes move over whole.
        body = std::move(buffer);
        buffer = QByteArray();
        body.remove(0, HeaderSize);
    } else {
        body = buffer.mid(HeaderSize, size);
        buffer.remove(0, HeaderSize + size);
    }
    QString reason;
    if (!message.Parse(std::move(body), &reason)) {
        error = QStringLiteral("Message is not valid JSON: %1").arg(reason);
        return FrameStatus::Malformed;
    }
    // Parse accepts any JSON value, but a message must be an object. As after a parse error, its
    // bytes are already gone from buffer, so the next message can still be read.
    if (!message.Root().IsObject()) {
        error = QStringLiteral("Message is not a JSON object");
        return FrameStatus::Malformed;
    }
    return FrameStatus::Complete;
}

FrameStatus TakeMessage(QByteArray &buffer, QJsonObject &message, QString &error, quint32 limit)
{
    JsonDocument document;
    const FrameStatus status = TakeMessage(buffer, document, error, limit);
    if (status == FrameStatus::Complete)
        message = document.ToQJsonObject();
    return status;
}

int CompleteMessages(const QByteArray &buffer, int atMost)
{
    int count = 0;
    qsizetype at = 0;
    // Walks the headers without taking anything. With one 10-byte message and three bytes of the
    // next header, it stops after 14 bytes and gives 1. It also stops at a length over
    // MaxMessageSize, whatever limit TakeMessage is given.
    while (count < atMost && buffer.size() - at >= HeaderSize) {
        const quint32 size = qFromBigEndian<quint32>(buffer.constData() + at);
        if (size > MaxMessageSize || buffer.size() - at - HeaderSize < qsizetype(size))
            break;
        at += HeaderSize + size;
        ++count;
    }
    return count;
}

QString OversizeText(quint64 size, quint32 limit)
{
    return QStringLiteral("Message of %1 bytes exceeds the limit of %2 bytes").arg(size).arg(limit);
}

QByteArray ErrorReply(const QString &text)
{
    QByteArray out;
    // Only the JSON body; the length header is left to the caller.
    JsonWriter(out).BeginObject().Field(field::Ok, false).Field(field::Error, text).EndObject();
    return out;
}

QByteArray SkippedReply()
{
    QByteArray out;
    JsonWriter(out)
        .BeginObject()
        .Field(field::Ok, false)
        .Field(field::Error, QStringLiteral("Not run: the request before it on this connection was refused"))
        .Field(field::Skipped, true)
        .EndObject();
    return out;
}

} // namespace kx::lockprotocol
