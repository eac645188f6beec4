// Prints the ids of the entries a station's card journal holds, one a line,
// as the station's next start would read them; nothing without a journal.
// For tests/e2e/integrity.sh, which counts the operations its kills interrupted.

#include "encoding/cardjournal.h"
#include "platform/errors.h"

#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: journal-ids CARDJOURNAL_FILE\n");
        return 2;
    }
    const QString path = QFile::decodeName(argv[1]);
    if (!QFile::exists(path))
        return 0;
    try {
        kx::CardJournal journal(path);
        for (const kx::JournalEntry &entry : journal.Leftovers())
            std::printf("%s\n", qPrintable(entry.id));
    } catch (const kx::Error &e) {
        std::fprintf(stderr, "journal-ids: %s\n", qPrintable(e.text()));
        return 1;
    }
    return 0;
}
