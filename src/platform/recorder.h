#pragma once

#include <QString>

#include <array>
#include <chrono>

namespace kx {

// Told of the work a station does, for its metrics and health: once per
// request the dispatcher serves, once per call to the records store and to
// the encoder library, and whenever the number of front-desk connections
// changes. It never sees request data (rooms, names, cards). Calls may come
// from any thread; implementations must be quick and thread-safe.
class Recorder
{
public:
    // The names EncoderCall is given: the encoder binding's calls (Load: the
    // library's loading), so that their failure counters start at 0.
    // StoreCall is given "connect" and the records-store protocol's
    // operations.
    static constexpr std::array<const char *, 6> EncoderCalls{
        "Load", "EncodeInit", "ReadCard", "MakeGuestCard", "ClearCardData", "M1WriteCommonData"};

    using Duration = std::chrono::steady_clock::duration;

    // The result of a request that got no reply: a G request, a rejected
    // frame, or one that ended with a raised error.
    static constexpr int NoReply = -1;
    static constexpr int RaisedError = -2;

    virtual ~Recorder() = default;

    // command: the request's letter, or 0 for a rejected frame; code: the
    // result code sent in the reply, or NoReply or RaisedError.
    virtual void RequestServed(int command, int code, Duration duration) = 0;
    virtual void ConnectionsChanged(int open) = 0;
    // call: the protocol operation ("hello", "open", "execute", "apply"); a
    // round trip that carries several is told once for each, with its time.
    virtual void StoreCall(const char *call, bool failed, Duration duration) = 0;
    // The connection to the records store was opened (up), or was lost or
    // could not be made (why: the error, naming the store's address, never
    // request data). Told when it changes, also between requests.
    virtual void StoreLinkChanged(bool up, const QString &why) = 0;
    // The lockserver the open connection goes to ("host:port"), told when the
    // connection opens to another one than last told.
    virtual void StoreServerInUse(const QString & /*address*/) {}
    // call: the library function; result: what it gave (1 = success).
    virtual void EncoderCall(const char *call, int result, Duration duration) = 0;
};

} // namespace kx
