/*
 * Turns each key record from the link into one answer on the link. KC picks an encoder from the
 * router, PlanKeyRecord turns the record into a key order or a refusal, and an order runs as a
 * KeyJob whose finish callback builds the answer. Every path ends in send, which also reports
 * front, key type, AS and elapsed time when metrics are given.
 */
#include "fiasfront.h"

#include "fiasanswers.h"
#include "fiasclient.h"
#include "fiastask.h"
#include "linklog.h"
#include "linkmetrics.h"
#include "router.h"

#include <QDateTime>

#include <chrono>

namespace fias {

FiasFront::FiasFront(FiasClient &link, pms::Router &router, const pms::Settings &settings,
                     kx::ProgramFolder folder, pms::LinkLog &log, pms::LinkMetrics *metrics, QObject *parent)
    : QObject(parent), m_link(link), m_router(router), m_settings(settings), m_folder(std::move(folder)),
      m_log(log), m_metrics(metrics)
{
    connect(&m_link, &FiasClient::KeyRecordReceived, this, &FiasFront::OnKeyRecord);
}

void FiasFront::OnKeyRecord(const Record &record)
{
    const QDateTime now = QDateTime::currentDateTime();
    // The steady clock times the answer, while the wall-clock now feeds the key order's dates.
    const auto started = std::chrono::steady_clock::now();
    const auto send = [this, keyType = KeyTypeName(record), started](const Record &answer) {
        m_link.Send(answer);
        if (m_metrics)
            m_metrics->CallAnswered(pms::LinkMetrics::Front::Fias, keyType, answer.Value("AS"),
                                    std::chrono::steady_clock::now() - started);
    };
    pms::Encoder *encoder = m_router.Find(record.Value("KC"));
    // A KZ goes on without an encoder, because PlanKeyRecord refuses every KZ before any encoder
    // is used. It gets the key-change text instead of NoStation.
    if (!encoder && record.id() != ids::KeyChange) {
        m_log.Note(
            QStringLiteral("no station for key coder '%1'").arg(QString::fromLatin1(record.Value("KC"))));
        return send(RefusalRecord(record, {status::Unprocessable, texts::NoStation}));
    }
    const std::variant<pms::KeyOrder, Refusal> plan = PlanKeyRecord(record, m_settings, now);
    if (const auto *refusal = std::get_if<Refusal>(&plan))
        return send(RefusalRecord(record, *refusal));
    // The deadline starts now, so time spent waiting behind a busy encoder counts against
    // answerTimeoutMs. The record is captured by value because the job outlives this call.
    auto job = std::make_unique<pms::KeyJob>(std::get<pms::KeyOrder>(plan),
                                             QDeadlineTimer(m_settings.answerTimeoutMs),
                                             [this, send, record](const pms::KeyOutcome &outcome) {
                                                 send(AnswerRecord(record, outcome, m_folder));
                                             });
    encoder->Submit(std::move(job), pms::Encoder::Wait::ForTurn);
}

} // namespace fias
