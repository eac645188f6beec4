#pragma once

#include "frames/cardinterface.h"

namespace kx {

// What the dispatcher needs of the card operations. Check-in reports success
// as 0, check-out and card read as 1; any other value is a failure whose
// absolute value is the result code. Errors (records store, conversions)
// are raised as kx::Error.
class CardOperations
{
public:
    virtual ~CardOperations() = default;

    // Check-in: 0 when the card and the records can carry the stay (its end
    // lies after its start, to the minute, and the lock database can store
    // every value); otherwise the result code, before any claim or card.
    virtual int CheckStay(const TCardInterface &request) = 0;
    // The room is the number the dispatcher read from the request's room
    // text (RoomNumber); a text that is no room never gets this far.
    virtual int CheckRoom(int room) = 0;
    virtual int CheckInCard(const TCardInterface &request, int room) = 0;
    virtual void AddCardRecord(const TCardInterface &request, int room) = 0;
    virtual void AddGuestRecord(const TCardInterface &request, int room) = 0;
    virtual int CheckOut(int room) = 0;
    virtual int ReadCardInfo(TCardInterface &card) = 0;
    // Duplicate and one-shot keys: 0 on success, otherwise the result code.
    virtual int DuplicateKey(const TCardInterface &request, int room) = 0;
    virtual int OneShotKey(const TCardInterface &request, int room) = 0;
    // A check-in or check-out request was answered: what the operation kept
    // in case it was interrupted can go.
    virtual void Answered() {}
    // A request's operations run between these two, on the thread that runs
    // them: all they wait for the records store together ends within one
    // operation timeout, however many calls (and reconnections) they make.
    virtual void RequestBegins() {}
    virtual void RequestEnds() {}
};

} // namespace kx
