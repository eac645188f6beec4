#include "cardservice.h"

#include "store/recordsstore.h"

namespace kx {

CardService::CardService(EncoderBinding &binding, RecordsStore &store, const ProgramFolder &folder,
                         const Clock &clock, CardJournal *journal, Report report, Report note)
    : m_binding(binding), m_store(store), m_folder(folder), m_clock(clock), m_work(binding),
      m_journal(journal), m_report(std::move(report)), m_note(std::move(note))
{
}

void CardService::RequestBegins()
{
    m_requestBudget.reset();
    m_requestBudget.emplace(m_store.Connection());
}

void CardService::RequestEnds()
{
    m_requestBudget.reset();
}

void CardService::NoteReencoded(const QList<int> &rooms, int room)
{
    // Rooms only: the log names no card serial and no guest.
    for (const int other : rooms) {
        if (m_note)
            m_note(QStringLiteral("Card re-encoded for room %1: its record for room %2 is revoked")
                       .arg(room)
                       .arg(other));
    }
}

void CardService::Answered()
{
    m_store.Connection().Discard(); // nothing of a done request waits to go out
    if (m_journal)
        m_journal->Finish();
}

} // namespace kx
