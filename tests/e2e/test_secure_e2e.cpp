/*
 * Runs front-desk card operations end to end while the station reaches lockserver through a
 * station key and TLS. It checks that the operations work and that the bytes a relay records
 * between the two sides hold none of the texts the requests carry. SecureEndToEnd extends the
 * EndToEnd fixture with a Prepare step that switches the system to keys and TLS and starts
 * recording the wire. A second test, which uses no fixture, starts a LockSystem in which only one
 * side speaks TLS. It checks that the station warns at start, that a check-in fails at once with
 * no reply, and that lockserver logs its own side of the mismatch.
 */
#include "e2efixture.h"

// The station reaches lockserver with a station key over TLS, through a relay
// that sees what a passive listener on the network would.
class SecureEndToEnd : public EndToEnd
{
protected:
    void Prepare() override
    {
        // If keys and TLS cannot be set up, the test stops here with the system's error text, so
        // no request ever runs over a plain connection.
        ASSERT_TRUE(system.UseKeysAndTls()) << system.error().toStdString();
        system.RecordWire();
    }
};

TEST_F(SecureEndToEnd, CardOperationsWorkWithKeysAndTlsAndTheWireShowsNoGuestData)
{
    // A check-in, a check-out and a second check-in of the same room show that the card holds the
    // guest and that check-out frees the room; the two check-ins account for the two GuestInRecord
    // rows.
    ASSERT_EQ(CheckIn("101", "Zhang Wenjing"), ResultReply(0));
    TCardInterface card;
    ASSERT_TRUE(frontdesk::ParseCardReply(Read(), card));
    EXPECT_EQ(card.GuestName, "Zhang Wenjing");
    EXPECT_EQ(CheckOut("101"), ResultReply(0));
    EXPECT_EQ(CheckIn("101", "Zhang Wenjing"), ResultReply(0)) << "the room was free again";
    EXPECT_EQ(Count(QStringLiteral("GuestInRecord")), 2);

    // Waits until lockserver has logged the station's connection, so the wire is read only after
    // the two sides have really talked.
    EXPECT_TRUE(LockSystem::WaitUntil([&] {
        return system.LockServerOutput().contains(QStringLiteral("station reception connected from"));
    })) << system.LockServerOutput().toStdString();
    const QByteArray wire = system.Wire();
    // The 1000-byte floor keeps an empty or nearly empty recording from passing the searches below
    // trivially.
    EXPECT_GT(wire.size(), 1000) << "the station's traffic went through the relay";
    for (const QByteArray &secret : {QByteArray("Zhang Wenjing"), QByteArray("GuestInRecord"),
                                     QByteArray("78563412"), QByteArray("hello")})
        EXPECT_EQ(wire.indexOf(secret), -1) << secret.constData() << " is readable on the wire";
}

// One side speaks TLS and the other does not: both say so, and a front-desk
// request ends at once, as a failure of the records store does (no reply,
// an error line), instead of waiting for a greeting that never comes.
TEST(HalfDoneTls, BothSidesSayWhatIsWrongAndTheRequestEndsAtOnce)
{
    // serverTls picks the side that is left without TLS. When it is true, lockserver gets the TLS
    // arguments and the station gets none. When it is false, the station gets Tls=1 and the
    // fingerprint, and lockserver gets none. station and server hold the texts each side must
    // print.
    const struct
    {
        bool serverTls; // else the station has Tls=1
        const char *station;
        const char *server;
    } cases[] = {
        {true,
         "sent no greeting within 3 s: it may be a lockserver that serves TLS; then set Tls=1 and "
         "TlsFingerprint in section [Store] of Kandrilox.ini",
         "it closed before a TLS handshake; this lockserver serves TLS only, so a station needs Tls=1"},
        {false, "failed: the server presented no certificate; the lockserver there may serve no TLS",
         "it began a TLS handshake, but this lockserver serves no TLS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.station);
        LockSystem system;
        QString fingerprint;
        // MakeTlsFiles returns lockserver's arguments and fills fingerprint for the station; both
        // cases need these files even though only one side uses them.
        const QStringList tls = system.MakeTlsFiles(fingerprint);
        ASSERT_FALSE(tls.isEmpty()) << system.error().toStdString();
        if (c.serverTls)
            system.lockServerArguments = tls;
        else
            system.storeSettings = QStringLiteral("[Store]\nTls=1\nTlsFingerprint=%1\n").arg(fingerprint);
        ASSERT_TRUE(system.Start({QStringLiteral("101")})) << system.error().toStdString();
        const QString stationText = QString::fromUtf8(c.station);
        // Exactly one error line with the station's text shows that the mismatch is reported once,
        // at start, before any request.
        EXPECT_EQ(system.ErrorLines().filter(stationText).size(), 1) << "told at start";

        TCardInterface stay;
        stay.Room = "101";
        stay.GuestName = "Li";
        stay.GuestInTime = kx::EncodeDate(2024, 5, 20) + kx::EncodeTime(14, 0, 0, 0);
        stay.GuestLeaveTime = kx::EncodeDate(2024, 5, 22) + kx::EncodeTime(12, 0, 0, 0);
        // The check-in frame is written straight to the front-desk connection; the station has to
        // fail it on its own instead of waiting for a greeting.
        system.Connection().write(frontdesk::CheckInFrame(stay));
        EXPECT_TRUE(LockSystem::WaitUntil(
            [&] {
                return system.ErrorLines().filter(QStringLiteral("error: ")).filter(stationText).size() == 1;
            },
            10000))
            << system.ErrorLines().join(u'\n').toStdString();
        // Nothing to read on the connection means the front desk got no reply at all.
        EXPECT_EQ(system.Connection().bytesAvailable(), 0) << "no reply, as for any failure of the store";
        EXPECT_TRUE(LockSystem::WaitUntil(
            [&] { return system.LockServerOutput().contains(QString::fromUtf8(c.server)); }, 5000))
            << system.LockServerOutput().toStdString() << system.ErrorLines().join(u'\n').toStdString();
    }
}
