// What pmslink's REST front adds to a key: the REST New + Remove cycle of a
// room (HTTPS, kept alive, HTTP Basic, as OPERA Cloud calls) against the same
// check-in + check-out sent straight to the station, one after the other in
// each cycle, so that both meet the same machine. Prints p50 and p99 of each
// and what the REST path adds at p50. bench/rest.sh runs it against the
// whole system.
//
//   bench_rest --rest-port P --station-port S [--cycles N] [--room ROOM]
//              [--user U --password P] [--hotel CODE] [--encoder ID]

#include "client.h"
#include "frames.h"
#include "latencyseries.h"

#include "platform/datetime.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTextStream>

#include <algorithm>

namespace {

// Bounds the TLS handshake and each POST's whole wait for its answer, and is passed to the station
// client.
constexpr int TimeoutMs = 30000;

// Defaults that Parse overrides. The two ports stay 0 unless given, and Parse rejects that, so
// both must be passed on the command line.
struct Settings
{
    quint16 restPort = 0;
    quint16 stationPort = 0;
    int cycles = 300;
    QByteArray room = "101";
    QByteArray user = "bench";
    QByteArray password = "bench-password-0123";
    QByteArray hotel = "HOTEL1";
    QByteArray encoder = "1";
};

// One kept-alive HTTPS connection, one request at a time.
class HttpsClient
{
public:
    // Blocks until the TLS handshake finishes or TimeoutMs runs out; on failure the socket's text
    // goes to error. LowDelayOption is set only after the handshake, so small requests are sent
    // without waiting to be coalesced.
    bool Connect(quint16 port, QString &error)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyNone); // the bench's own self-signed certificate
        m_socket.setSslConfiguration(tls);
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        if (!m_socket.waitForEncrypted(TimeoutMs)) {
            error = m_socket.errorString();
            return false;
        }
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }

    // The answer's body, or empty when none came.
    QByteArray Post(const QByteArray &path, const QByteArray &authorization, const QByteArray &body)
    {
        // Headers and body go out in one write. The head is lowercased so Content-Length is found
        // in any case; 15 is the length of "content-length:". Without that header the length is 0
        // and the body is empty. Bytes past this body stay in m_buffer for the next call on the
        // kept-alive connection. One deadline covers both the head and the body, and a timeout
        // also returns empty.
        m_socket.write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization +
                       "\r\nContent-Type: application/json;charset=UTF-8\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\n\r\n" + body);
        m_socket.flush();
        const QDeadlineTimer deadline(TimeoutMs);
        qsizetype headEnd;
        while ((headEnd = m_buffer.indexOf("\r\n\r\n")) < 0)
            if (!Fill(deadline))
                return {};
        const QByteArray head = m_buffer.left(headEnd).toLower();
        const qsizetype at = head.indexOf("content-length:");
        const qint64 length =
            at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        m_buffer.remove(0, headEnd + 4);
        while (m_buffer.size() < length)
            if (!Fill(deadline))
                return {};
        const QByteArray answer = m_buffer.left(length);
        m_buffer.remove(0, length);
        return answer;
    }

private:
    // Waits only when nothing is already buffered. An expired deadline gives a wait of zero.
    bool Fill(const QDeadlineTimer &deadline)
    {
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
        m_buffer += m_socket.readAll();
        return true;
    }

    QSslSocket m_socket;
    // Bytes read from the socket but not yet returned by Post. It can hold the start of the next
    // answer.
    QByteArray m_buffer;
};

// Builds the request body by concatenation. Validity starts at the current UTC time and ends two
// days later, in ISO form with milliseconds. keyType is "New" or "Remove".
QByteArray KeyCall(const Settings &s, const char *keyType)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return "{\"keyType\":\"" + QByteArray(keyType) + "\",\"encoderTerminal\":\"BENCH\",\"encoderId\":\"" +
           s.encoder + "\",\"roomKeyType\":\"HardKey\",\"keyUserType\":\"Guest\",\"keyRequestTime\":\"" +
           now.toString(Qt::ISODateWithMs).toLatin1() + "\",\"roomId\":\"" + s.room +
           "\",\"noOfKeys\":1,\"reservationIdList\":[{\"id\":\"B1\",\"type\":\"Confirmation\"}]," +
           "\"keyValidityStart\":\"" + now.toString(Qt::ISODateWithMs).toLatin1() +
           "\",\"keyValidityEnd\":\"" + now.addDays(2).toString(Qt::ISODateWithMs).toLatin1() + "\"}";
}

// Takes its argument by value, so sorting leaves the caller's series in order. An even count picks
// the upper middle: four samples give index 2. An empty series gives 0. Nanoseconds are divided by
// 1e6 to give milliseconds.
double MedianMs(std::vector<qint64> nanos)
{
    std::sort(nanos.begin(), nanos.end());
    return nanos.empty() ? 0 : double(nanos[nanos.size() / 2]) / 1e6;
}

// The median of each cycle's REST latency less its direct one: the two ran
// back to back, so a change in the machine's load falls on both.
double MedianDifferenceMs(const std::vector<qint64> &rest, const std::vector<qint64> &direct)
{
    // Pairs the i-th REST sample with the i-th direct one, up to the shorter series.
    std::vector<qint64> differences;
    for (std::size_t i = 0; i < rest.size() && i < direct.size(); ++i)
        differences.push_back(rest[i] - direct[i]);
    return MedianMs(differences);
}

// args[0] is the program, so name/value pairs start at index 1, and any unknown name fails. The
// odd-size check rejects a trailing name without a value: "prog --rest-port 1 --cycles" has size
// 4, so the loop reads only the first pair and the result is false. A non-numeric port or count
// converts to 0 and is rejected too.
bool Parse(const QStringList &args, Settings &s)
{
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const QString &name = args[i];
        const QString &value = args[i + 1];
        if (name == u"--rest-port")
            s.restPort = quint16(value.toUInt());
        else if (name == u"--station-port")
            s.stationPort = quint16(value.toUInt());
        else if (name == u"--cycles")
            s.cycles = value.toInt();
        else if (name == u"--room")
            s.room = value.toLatin1();
        else if (name == u"--user")
            s.user = value.toUtf8();
        else if (name == u"--password")
            s.password = value.toUtf8();
        else if (name == u"--hotel")
            s.hotel = value.toUtf8();
        else if (name == u"--encoder")
            s.encoder = value.toUtf8();
        else
            return false;
    }
    return args.size() % 2 == 1 && s.restPort != 0 && s.stationPort != 0 && s.cycles > 0;
}

} // namespace

// Exit code 2 means bad arguments. Code 1 means a failed connection or a failed call, and each
// sample taken up to that point is discarded unprinted.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    Settings s;
    if (!Parse(QCoreApplication::arguments(), s)) {
        err << "usage: bench_rest --rest-port P --station-port S [--cycles N] [--room ROOM] [--user U "
               "--password P] [--hotel CODE] [--encoder ID]\n";
        return 2;
    }
    HttpsClient rest;
    QString error;
    if (!rest.Connect(s.restPort, error)) {
        err << "bench_rest: " << error << '\n';
        return 1;
    }
    frontdesk::Client station(QStringLiteral("127.0.0.1"), s.stationPort, TimeoutMs);
    if (!station.Connect()) {
        err << "bench_rest: " << station.error() << '\n';
        return 1;
    }
    const QByteArray path = "/hotels/" + s.hotel + "/roomKeysOutbound";
    // HTTP Basic: "Basic " followed by base64 of "user:password".
    const QByteArray authorization = "Basic " + (s.user + ':' + s.password).toBase64();
    frontdesk::LatencySeries restNew(QStringLiteral("rest New")), restRemove(QStringLiteral("rest Remove"));
    frontdesk::LatencySeries checkIn(QStringLiteral("checkin")), checkOut(QStringLiteral("checkout"));
    // The sample is added whether or not the call succeeded; a failure then ends the run.
    const auto timed = [](frontdesk::LatencySeries &series, const auto &request) {
        QElapsedTimer timer;
        timer.start();
        const bool ok = request();
        series.Add(timer.nsecsElapsed());
        return ok;
    };
    // Each cycle times REST New then Remove, then a direct check-in then check-out, on the same
    // room. The two paths therefore alternate under the same load.
    for (int i = 0; i < s.cycles; ++i) {
        QByteArray answer;
        // The JSON body is built here, outside the timed call. The inner lambda keeps the body by
        // value and answer by reference, so a failing answer can be printed.
        const auto restCall = [&](const char *type) {
            const QByteArray body = KeyCall(s, type);
            return [&, body] {
                answer = rest.Post(path, authorization, body);
                return answer.contains("\"responseCode\":\"OK\"");
            };
        };
        // Short-circuit: if New fails, Remove is neither sent nor timed.
        if (!timed(restNew, restCall("New")) || !timed(restRemove, restCall("Remove"))) {
            err << "bench_rest: the REST call was answered: " << answer << '\n';
            return 1;
        }
        TCardInterface stay;
        stay.Room = s.room;
        stay.GuestName = "Bench";
        stay.GuestInTime = kx::FromQDateTime(QDateTime::currentDateTime());
        stay.GuestLeaveTime = stay.GuestInTime + 2;
        QByteArray reply;
        // Success needs a completed request and a result code of 0. The frame is built before
        // timing starts.
        const auto direct = [&](const QByteArray &frame) {
            return [&, frame] { return station.Request(frame, reply) && frontdesk::ResultCode(reply) == 0; };
        };
        if (!timed(checkIn, direct(frontdesk::CheckInFrame(stay))) ||
            !timed(checkOut, direct(frontdesk::CheckOutFrame(s.room)))) {
            err << "bench_rest: the station answered " << frontdesk::DescribeReply(reply) << ' '
                << station.error() << '\n';
            return 1;
        }
    }
    // Series are printed in pairs, each REST one beside its direct counterpart.
    for (const frontdesk::LatencySeries *series : {&restNew, &checkIn, &restRemove, &checkOut})
        series->Print(out);
    // A difference of the two medians, which is sensitive to load changing across the run.
    out << QStringLiteral(
               "REST adds at p50: New %1 ms over check-in, Remove %2 ms over check-out (budget 1 ms)\n")
               .arg(MedianMs(restNew.nanos) - MedianMs(checkIn.nanos), 0, 'f', 3)
               .arg(MedianMs(restRemove.nanos) - MedianMs(checkOut.nanos), 0, 'f', 3);
    // The median of the per-cycle differences, which cancels load that hits both calls of a cycle.
    out << QStringLiteral("median of the cycles' differences: New %1 ms, Remove %2 ms\n")
               .arg(MedianDifferenceMs(restNew.nanos, checkIn.nanos), 0, 'f', 3)
               .arg(MedianDifferenceMs(restRemove.nanos, checkOut.nanos), 0, 'f', 3);
    return 0;
}
