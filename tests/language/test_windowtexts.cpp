/*
 * Tests how the language component exports and applies component texts. A main window's button
 * caption, edited in the language database, must come back onto the widget and into the exported
 * texts. The splash form must open its language database with the settings language, or throw when
 * that database is damaged. The main window is built on a recording card-operations server and a
 * network-settings factory that throws, so nothing outside the window is reached.
 */
#include "common/tempfolder.h"
#include "qstringprinter.h"
#include "rawdatabase.h"
#include "server/recorders.h"

#include "gui/mainwindow.h"
#include "gui/welcomeform.h"
#include "language/componentclass.h"
#include "language/language.h"
#include "platform/errors.h"
#include "platform/notifier.h"
#include "platform/programfolder.h"
#include "server/connectionlog.h"
#include "server/interfaceserver.h"
#include "shell/locksysteminfo.h"

#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Every component text of a window, keyed by component name.
QMap<QString, QStringList> TextsOf(QObject &window)
{
    QMap<QString, QStringList> texts;
    // Each registered component of the window gets its own entry; the window's own texts are added
    // last, exported with the second argument set to true.
    for (QObject *component : kx::ComponentClasses::Instance().Components(window))
        texts.insert(component->objectName(), TLanguage::ExportComponentTexts(*component, false));
    texts.insert(window.objectName(), TLanguage::ExportComponentTexts(window, true));
    return texts;
}

} // namespace

TEST(WindowTexts, MainWindowTakesAButtonCaptionEditedInLanguage2052)
{
    TempFolder dir;
    const kx::ProgramFolder folder(dir.path());
    kx::ConnectionLog log;
    QStringList journal; // no request reaches the window here
    RecordingCardOperations ops(journal);
    kx::StderrNotifier notifier;
    kx::InterfaceServer server(ops, folder, log, notifier);
    // The factory throws, so any attempt to open network settings fails the test; the last
    // callback does nothing.
    Tfrm_main window(
        log, server, []() -> Tfrm_setportipadder & { throw kx::Error("no network settings in this test"); },
        [] {});
    // Parented to the window, which deletes it along with itself.
    auto *language = new TLanguage(&window, folder);
    language->setObjectName("Language1");

    language->SetLanguageID(2052);
    // Exporting writes rows for the current texts, which gives the query below a BitBtn2 row to
    // edit.
    language->ExportLanguage();
    const auto before = TextsOf(window);
    ASSERT_TRUE(before.value("BitBtn2").contains("Caption:Close"));

    RawDatabase db(language->DatabasePath());
    // Exactly one row must hold BitBtn2's properties for this form and language. Its property text
    // is edited by replacing the caption entry and then written back.
    const auto rows = db.rows("select ComponentProperty from Component_Table where FormName = 'frm_main' and "
                              "LanguageID = 2052 and ComponentName = 'BitBtn2'");
    ASSERT_EQ(rows.size(), 1);
    db.exec("update Component_Table set ComponentProperty = ? where ComponentName = 'BitBtn2'",
            {rows[0][0].toString().replace("Caption:Close", "Caption:关闭")});

    // Applying language 0 first shows that the edit for another language is not picked up.
    language->SetLanguageID(0);
    language->ApplyLanguage(); // no rows for language 0: nothing changes
    EXPECT_EQ(window.BitBtn2->text(), "Close");
    language->SetLanguageID(2052);
    language->ApplyLanguage();
    EXPECT_EQ(window.BitBtn2->text(), "关闭");

    // After applying, the export must differ from the first one only in BitBtn2's caption entry,
    // which keeps its position in the list.
    auto expected = before;
    expected["BitBtn2"].replace(expected["BitBtn2"].indexOf("Caption:Close"), "Caption:关闭");
    EXPECT_EQ(TextsOf(window), expected);
}

class SplashLanguage : public ::testing::Test
{
protected:
    // Each call builds a new form on the fixture's shared folder, settings and notifier.
    std::unique_ptr<TWelcomeForm> MakeForm()
    {
        return std::make_unique<TWelcomeForm>(folder, info, notifier);
    }

    TempFolder dir;
    kx::ProgramFolder folder{dir.path()};
    TLockSystemInfo info;
    kx::StderrNotifier notifier;
};

TEST_F(SplashLanguage, CreatingTheSplashOpensTheLanguageDatabaseWithTheSettingsLanguage)
{
    // The settings language is set before the form is made, because the form reads it during
    // construction.
    info.LanguageID = 2052;
    auto form = MakeForm();
    ASSERT_NE(form->Language1, nullptr);
    EXPECT_EQ(form->Language1->objectName(), "Language1");
    EXPECT_EQ(form->Language1->parent(), form.get());
    EXPECT_EQ(form->Language1->LanguageID(), 2052);
    // The database path lies in the program folder's DB directory and has this exact case.
    EXPECT_EQ(form->Language1->DatabasePath(), dir.path() + "/DB/Language.mdb");
    RawDatabase db(form->Language1->DatabasePath());
    // A newly created language database has an empty Dialog_Table.
    EXPECT_TRUE(db.rows("select * from Dialog_Table").isEmpty());
}

TEST_F(SplashLanguage, ADamagedLanguageDatabaseStopsTheSplash)
{
    // An empty file is written under a lower-case name; the form still opens it and fails, raising
    // DatabaseError instead of making a new database.
    dir.write("db/language.mdb", "");
    try {
        // Construction must throw; reaching the next line fails the test.
        MakeForm();
        ADD_FAILURE() << "the splash was made";
    } catch (const kx::DatabaseError &e) {
        EXPECT_EQ(e.text(), "file is not a database");
    }
}
