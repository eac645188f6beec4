/*
 * Drives the front-desk server as a load generator. Each Desk owns a Client and a Series and sends
 * one request at a time through Timed, which times the round trip and checks the reply. RunLoad
 * first runs one desk for echo or blank-card reads if asked, then, unless in echo mode, starts one
 * thread per desk, each building its own Desk, and merges their latencies and errors under a
 * mutex. Last it prints a line per operation, a total line with several desks, and the samples
 * file when one is named.
 */
#include "loadbench.h"

#include "client.h"
#include "frames/codec.h"
#include "frames/frontdesk.h"
#include "latencyseries.h"

#include "platform/datetime.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>

#include <atomic>
#include <thread>
#include <vector>

namespace frontdesk {

namespace {

// What a reply must be: a result reply with code 0, any card reply, or (from
// an echo server) the request's own bytes.
enum class Expect { Success, Card, Echo };

// A desk's latencies, one series per operation plus "all", which gets every request timed with
// inAll set.
struct Series
{
    LatencySeries in{QStringLiteral("checkin")}, outs{QStringLiteral("checkout")},
        reads{QStringLiteral("read")}, blank{QStringLiteral("blankread")}, echo{QStringLiteral("echo")},
        all{QStringLiteral("all")};

    void MergeFrom(const Series &other)
    {
        // Appends the other desk's samples to each series, in the order the desks finish.
        for (auto [to, from] : {std::pair{&in, &other.in},
                                {&outs, &other.outs},
                                {&reads, &other.reads},
                                {&blank, &other.blank},
                                {&echo, &other.echo},
                                {&all, &other.all}})
            to->nanos.insert(to->nanos.end(), from->nanos.begin(), from->nanos.end());
    }
};

// One front desk: its connection, its latencies and the first failure it met.
class Desk
{
public:
    Desk(const QString &host, quint16 port, int timeoutMs) : m_client(host, port, timeoutMs) {}

    bool Connect()
    {
        if (m_client.Connect())
            return true;
        m_error = m_client.error();
        return false;
    }

    // Sends one request, records its latency and checks the reply it must get.
    bool Timed(const QByteArray &frame, LatencySeries &series, Expect expected, bool inAll = true)
    {
        QByteArray reply;
        QElapsedTimer timer;
        timer.start();
        const bool ok = m_client.Request(frame, reply);
        // Measured right after Request returns, so it covers writing the frame and waiting for the
        // whole reply, but not the checks below.
        const qint64 elapsed = timer.nsecsElapsed();
        if (!ok) {
            m_error = series.name + QStringLiteral(": ") + m_client.error();
            return false;
        }
        const ReplyState state = ClassifyReply(reply);
        // Echo needs the reply to equal the request byte for byte, Card accepts any card reply,
        // and Success needs a result reply with kx::SuccessCode.
        const bool right = expected == Expect::Echo ? reply == frame
                           : expected == Expect::Card
                               ? state == ReplyState::Card
                               : state == ReplyState::Result && ResultCode(reply) == kx::SuccessCode;
        if (!right) {
            m_error = series.name + QStringLiteral(": ") + QString::fromLatin1(DescribeReply(reply));
            return false;
        }
        // Only right replies add a sample; a failed request records no latency and its error stops
        // the desk.
        series.Add(elapsed);
        if (inAll)
            m_series.all.Add(elapsed);
        return true;
    }

    // Check-in/check-out cycles of room, then reads of a card it checked in.
    bool Run(const LoadSettings &settings, const QByteArray &room)
    {
        TCardInterface stay;
        stay.Room = room;
        stay.GuestName = settings.name.toLatin1();
        // Fixed dates, so every cycle sends the same check-in frame.
        stay.GuestInTime = kx::EncodeDate(2030, 1, 1) + kx::EncodeTime(14, 0, 0, 0);
        stay.GuestLeaveTime = kx::EncodeDate(2030, 1, 3) + kx::EncodeTime(12, 0, 0, 0);
        const QByteArray checkIn = CheckInFrame(stay);
        const QByteArray checkOut = CheckOutFrame(room);
        const QByteArray read = CommandFrame(kx::ReadCardCommand);

        // Each cycle is two requests, and the first failure ends the desk's run.
        for (int i = 0; i < settings.cycles; ++i) {
            if (!Timed(checkIn, m_series.in, Expect::Success) ||
                !Timed(checkOut, m_series.outs, Expect::Success))
                return false;
        }
        if (settings.reads == 0)
            return true;
        // With reads, one more check-in gives them a checked-in card, and the final check-out
        // frees the room again.
        if (!Timed(checkIn, m_series.in, Expect::Success))
            return false;
        for (int i = 0; i < settings.reads; ++i) {
            if (!Timed(read, m_series.reads, Expect::Card))
                return false;
        }
        return Timed(checkOut, m_series.outs, Expect::Success);
    }

    // Reads, not counted in "all": blank-card reads or round trips to an echo server.
    bool Repeat(int count, LatencySeries &series, Expect expected)
    {
        const QByteArray read = CommandFrame(kx::ReadCardCommand);
        for (int i = 0; i < count; ++i) {
            // inAll is false, so these reads stay out of "all".
            if (!Timed(read, series, expected, false))
                return false;
        }
        return true;
    }

    Series &series() { return m_series; }
    QString error() const { return m_error; }

private:
    Client m_client;
    Series m_series;
    QString m_error;
};

} // namespace

int RunLoad(const QString &host, quint16 port, int timeoutMs, const LoadSettings &settings, QTextStream &out,
            QTextStream &err)
{
    // Sockets belong to the thread that made them: each desk lives in its own.
    Series merged;
    QStringList errors;
    qsizetype deskRequests = 0;
    QMutex lock;
    // Called once per desk under the lock; deskRequests counts only check-in, check-out and read
    // requests, not blank or echo reads, and the result tells whether the desk met no error.
    const auto finish = [&](Desk &desk) {
        const QMutexLocker locker(&lock);
        if (!desk.error().isEmpty())
            errors << desk.error();
        deskRequests += qsizetype(desk.series().in.nanos.size() + desk.series().outs.nanos.size() +
                                  desk.series().reads.nanos.size());
        merged.MergeFrom(desk.series());
        return desk.error().isEmpty();
    };

    bool ok = true;
    if (settings.echoes > 0 || settings.blankReads > 0) {
        Desk desk(host, port, timeoutMs);
        // Echo rounds take precedence: with both echoes and blankReads set, only the echo rounds
        // run.
        ok = desk.Connect() &&
             (settings.echoes > 0 ? desk.Repeat(settings.echoes, desk.series().echo, Expect::Echo)
                                  : desk.Repeat(settings.blankReads, desk.series().blank, Expect::Card));
        // finish is called first, so the desk's error and samples are collected even when Connect
        // or Repeat failed.
        ok = finish(desk) && ok;
    }

    QElapsedTimer wall;
    wall.start();
    // The wall timer starts after the echo or blank phase, so the total line covers only the
    // desks; a failed blank phase or echo mode skips them.
    if (ok && settings.echoes == 0) {
        const qint64 baseRoom = settings.room.toLongLong();
        std::vector<std::thread> threads;
        std::atomic<bool> allOk{true};
        for (int d = 0; d < settings.desks; ++d) {
            // Desk 0 uses the room text as given, desk d uses base + d: room "101" with three
            // desks gives 101, 102 and 103.
            const QByteArray room = d == 0 ? settings.room : QByteArray::number(baseRoom + d);
            // Only room is copied; everything else is captured by reference, which holds because
            // every thread is joined before RunLoad goes on.
            threads.emplace_back([&, room] {
                Desk desk(host, port, timeoutMs);
                const bool ran = desk.Connect() && desk.Run(settings, room);
                if (!finish(desk) || !ran)
                    allOk = false;
            });
        }
        for (std::thread &t : threads)
            t.join();
        ok = allOk;
    }
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;

    for (const QString &e : errors)
        err << e << '\n';
    // A series with no samples prints nothing, so only the operations that ran appear.
    for (const LatencySeries *s :
         {&merged.echo, &merged.blank, &merged.in, &merged.outs, &merged.reads, &merged.all})
        s->Print(out);
    // The total rate is all desks' requests over the wall-clock time: two desks of 600 requests
    // each over 1.5 s give 800 req/s.
    if (settings.desks > 1 && wallSeconds > 0 && deskRequests > 0)
        out << QStringLiteral("total     %1 desks  %2 requests  %3 req/s\n")
                   .arg(settings.desks)
                   .arg(deskRequests)
                   .arg(double(deskRequests) / wallSeconds, 0, 'f', 1);
    out.flush();
    if (!settings.samplesPath.isEmpty()) {
        QFile file(settings.samplesPath);
        // An unwritable samples file gives 1 even when every request succeeded; the report has
        // already been printed by then.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            err << "frontdesk: cannot write " << settings.samplesPath << ": " << file.errorString() << '\n';
            return 1;
        }
        QTextStream samples(&file);
        // "all" is left out because its samples repeat those of the other series.
        for (const LatencySeries *s : {&merged.echo, &merged.blank, &merged.in, &merged.outs, &merged.reads})
            s->PrintSamples(samples);
    }
    return ok ? 0 : 1;
}

} // namespace frontdesk
