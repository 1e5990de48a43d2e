// The settings dialog: what it shows, the checks of "Сохранить", and what a save or a cancel
// does to the shared settings, "settings.json" and the other windows.

#include "FakeUpdateService.h"
#include "WindowTestSupport.h"

#include "storage/StorageService.h"
#include "storage/WorkspaceCatalog.h"
#include "window/SessionsPort.h"
#include "window/SettingsDialog.h"
#include "window/UpdateNotice.h"
#include "window/WorkspaceSession.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::SettingsDialog;
using Demo::UserSettings;
using Demo::WorkspaceEntry;
using Demo::WorkspaceStartupMode;
namespace Notice = Demo::UpdateNotice;

// Counts the archiving runs the dialog asks of the sessions work.
class ArchiveCountingSessions : public FakeSessions
{
public:
    ArchiveCountingSessions(MainWindow& window, int& runs) : FakeSessions(window), m_runs(runs) {}
    // There is no co_await inside, so the count is up to date as soon as the call returns, and no
    // draft is touched.
    QCoro::Task<> ArchiveClosedDraftsAsync() override
    {
        ++m_runs;
        co_return;
    }

private:
    // Refers to a counter local to the test body, which therefore has to outlive the windows that
    // use these sessions.
    int& m_runs;
};

// The tests reach the dialog in two ways. Build makes one straight from inputs, and the test then
// calls Save() and reads Result(), with no window or file involved. ShowSettingsAsync or the menu
// entry opens one from a main window; it is then found among the top-level widgets, and what
// counts is the session, the file and the windows afterwards.
class SettingsDialogTest : public WindowTest
{
protected:
    SettingsDialogTest()
    {
        // Kept as a member as well as handed to the notice code, so that a test can read and reset
        // the number of checks made.
        m_service = std::make_shared<FakeUpdateService>();
        Notice::SetUpdateService(m_service);
        Demo::Update::UpdateService::SetProgramVersion(QStringLiteral("1.0.0"));
    }
    // A failed ASSERT leaves a test body early, perhaps with a dialog still open or the
    // environment still redirected. The steps here bring both back, dialogs first, while the fakes
    // they may still use are installed.
    ~SettingsDialogTest() override
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                dialog->done(QDialog::Rejected);
        // Lets the work queued by closing the dialogs run before the factory and the update
        // service are taken away.
        QCoreApplication::processEvents();
        // The factories set by the tests capture a local counter by reference. That local is gone
        // by now, so the factory must not be called again.
        MainWindow::SetSessionsFactory(nullptr);
        Notice::SetUpdateService(nullptr);
        // Filled when AllowAutomaticChecks ran and the test did not get as far as its own restore,
        // which clears the list.
        if (!m_savedEnvironment.isEmpty()) {
            qputenv("HOME", m_savedEnvironment[0]);
            qputenv("XDG_DATA_HOME", m_savedEnvironment[1]);
            qputenv("VELKARIS_PROFILE_DIR", m_savedEnvironment[2]);
        }
    }

    // Automatic update checks are off while a private profile folder is in use.
    void AllowAutomaticChecks()
    {
        // The order HOME, XDG_DATA_HOME, VELKARIS_PROFILE_DIR is relied on by index wherever the
        // values are put back. Restore them before calling this again, or the redirected values
        // would be saved as the originals.
        m_savedEnvironment = {qgetenv("HOME"), qgetenv("XDG_DATA_HOME"), qgetenv("VELKARIS_PROFILE_DIR")};
        // HOME and XDG_DATA_HOME point into the test's own profile folder, so that code falling
        // back on them stays out of the real user's data.
        qputenv("HOME", m_profile.Path().toUtf8());
        qputenv("XDG_DATA_HOME", m_profile.File(QStringLiteral("data")).toUtf8());
        // A single space, not a path: the update test relies on it counting as no private folder,
        // since it expects a check to run afterwards.
        qputenv("VELKARIS_PROFILE_DIR", " ");
    }

    // Visibility is part of the match, so a closed dialog that has not been deleted yet is no
    // longer found. Tests use a null result as the sign that the dialog has closed.
    static QDialog* ShownSettings()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget);
                dialog && dialog->isVisible() && dialog->objectName() == QStringLiteral("SettingsDialog"))
                return dialog;
        return nullptr;
    }
    // Looks the dialog up again after waiting, so a wait that ran out returns null. Callers assert
    // on the result before they use it.
    static QDialog* WaitForSettings()
    {
        ProcessEventsUntil([] { return ShownSettings() != nullptr; });
        return ShownSettings();
    }

    // Finds a control at any depth by object name and type; a name that exists on another widget
    // type gives null too. The EXPECT reports this without stopping, and the helpers below use the
    // pointer at once, so names here have to follow the dialog's object names exactly.
    template <typename T>
    static T* Control(const QDialog* dialog, const QString& name)
    {
        T* control = dialog->findChild<T*>(name);
        EXPECT_TRUE(control) << name.toStdString();
        return control;
    }
    // setText does not run a validator and also works on a disabled box, so text such as "много"
    // reaches the dialog's own checks as it stands.
    static void Type(const QDialog* dialog, const QString& name, const QString& text)
    {
        Control<QLineEdit>(dialog, name)->setText(text);
    }
    // Setting the state the box already has emits no toggled signal, so it does not count as an
    // edit.
    static void Tick(const QDialog* dialog, const QString& name, bool on)
    {
        Control<QCheckBox>(dialog, name)->setChecked(on);
    }
    // The item has to match the whole text, including case. A failed ASSERT returns from this
    // helper but not from the calling test, which goes on with the old selection.
    static void Choose(const QDialog* dialog, const QString& name, const QString& item)
    {
        auto* box = Control<QComboBox>(dialog, name);
        const int index = box->findText(item);
        ASSERT_GE(index, 0) << item.toStdString();
        box->setCurrentIndex(index);
    }
    // Saves through the button, so the dialog's own wiring is part of what is tested; the table
    // tests call Save() instead because they need its return value.
    static void ClickSave(const QDialog* dialog) { Control<QPushButton>(dialog, QStringLiteral("SettingsSave"))->click(); }

    // Tests delete this file beforehand, so that finding it or not afterwards tells whether a save
    // took place.
    QString SettingsFile(MainWindow& window) const { return window.Store().DataRoot() + QStringLiteral("/settings.json"); }

    // The dialog built straight from inputs, shown, with the Russian number format.
    static SettingsDialog* Build(const UserSettings& snapshot, std::vector<WorkspaceEntry> workspaces = {},
                                 const QString& windowWorkspace = QStringLiteral("default"))
    {
        // The caller has to delete the dialog's window. The tests hold it in a QPointer, which
        // turns null if the dialog goes away by itself, so their final delete does no harm in
        // either case.
        SettingsDialog::Inputs inputs;
        inputs.Snapshot = snapshot;
        inputs.Workspaces = std::move(workspaces);
        inputs.WindowWorkspaceId = windowWorkspace;
        // A fixed locale makes the number checks independent of the machine: here the decimal sign
        // is a comma, so "13,5" is read as 13.5 while "13.5" is refused. Dialogs opened from a
        // window are checked against QLocale::system() instead.
        inputs.Locale = QLocale(QLocale::Russian, QLocale::Russia);
        SettingsDialog* settings = SettingsDialog::Create(std::move(inputs), nullptr);
        // The checks of visibility and focus need a dialog that is really on show.
        settings->Window()->show();
        return settings;
    }

    // Wrap and size are optional in the settings and unset by default, so they are filled in here
    // as a window would supply them. The other members keep their defaults, among them 1 tab row,
    // 300 minutes and 30 days.
    static UserSettings WindowSnapshot()
    {
        UserSettings snapshot;
        snapshot.WordWrap = true;
        snapshot.FontSize = 12.0;
        return snapshot;
    }

    std::shared_ptr<FakeUpdateService> m_service;
    // Empty while the environment is untouched; otherwise the three saved values in the order in
    // which AllowAutomaticChecks lists them.
    QList<QByteArray> m_savedEnvironment;
};

WorkspaceEntry Workspace(const QString& id, const QString& name)
{
    WorkspaceEntry entry;
    entry.Id = id;
    entry.Name = name;
    return entry;
}

const QString WorkspaceA = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString WorkspaceB = QStringLiteral("fedcba9876543210fedcba9876543210");

// Goes the whole way from the menu entry to the file: puts unusual values into the session,
// compares what the dialog shows for them, saves without a lasting edit and expects the same
// values back, exact to the byte.
TEST_F(SettingsDialogTest, TheToolsEntryOpensTheDialogFromTheSharedSettings)
{
    MainWindow* window = MakeWindow();
    QMenu* tools = window->ToolsMenu();
    ASSERT_TRUE(tools);
    QAction* entry = window->findChild<QAction*>(QStringLiteral("SettingsCommand"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text(), QStringLiteral("Настройки…"));
    ASSERT_FALSE(tools->actions().isEmpty());
    EXPECT_EQ(tools->actions().last(), entry);

    UserSettings stored = window->Session()->Settings;
    // Unlimited is written as 0 for tab rows but as -1 for the workspace history below, so the two
    // cannot share a conversion.
    stored.MaxTabRows = 0;
    stored.VersionFileLimitBytes = 3 * 1'048'576 + 5; // shown without the fraction of a MiB
    stored.ArchiveClosedDraftAfterMinutes = 90;      // no preset: "Вручную" with the minutes
    stored.ArchivedDraftRetentionDays = 365;
    stored.WorkspaceHistoryLimit = -1;
    // Assigned straight to the session without a save, so the dialog can show these values only if
    // it reads the shared settings in memory.
    window->Session()->Settings = stored;
    // Changes this window alone. The shared settings still hold no wrap and no size, which the
    // last checks of this test depend on.
    window->SetTextAppearance(false, 13.5);
    // With the old file gone, the unusual values loaded at the end can come only from the save
    // made here.
    QFile::remove(SettingsFile(*window));

    // Triggering the entry gives the test no task to wait on, so opening, closing and saving are
    // all awaited by polling.
    entry->trigger();
    QDialog* dialog = WaitForSettings();
    ASSERT_TRUE(dialog);
    SettingsDialog* settings = SettingsDialog::Of(dialog);
    ASSERT_TRUE(settings);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Настройки"));
    EXPECT_EQ(dialog->size(), QSize(690, 454));
    EXPECT_EQ(dialog->minimumSize(), QSize(570, 340));
    // The first section is shown and the section list has the focus.
    EXPECT_EQ(settings->SelectedSection(), 0);
    // The focus widget of a top-level window is the one that has or would get the focus on
    // activation, so this holds even when the test's window is not the active one.
    EXPECT_EQ(dialog->focusWidget(), settings->SectionList());
    EXPECT_EQ(settings->SectionList()->accessibleName(), QStringLiteral("Разделы настроек"));
    QStringList sections;
    for (int i = 0; i < settings->SectionList()->count(); ++i)
        sections << settings->SectionList()->item(i)->text();
    // This order gives the section numbers used by the other tests: 0 editor, 1 tabs, 2 files and
    // versions, 3 workspaces, 4 drafts and archive, 5 updates.
    EXPECT_EQ(sections, QStringList({QStringLiteral("Редактор"), QStringLiteral("Вкладки"), QStringLiteral("Файлы и версии"),
                                     QStringLiteral("Рабочие пространства"), QStringLiteral("Черновики и архив"),
                                     QStringLiteral("Обновления")}));

    // Unlimited tab rows show "1" in a disabled box; the window's own wrap and size show.
    auto* rows = Control<QLineEdit>(dialog, QStringLiteral("SettingsMaxTabRows"));
    EXPECT_EQ(rows->text(), QStringLiteral("1"));
    EXPECT_FALSE(rows->isEnabled());
    EXPECT_TRUE(Control<QCheckBox>(dialog, QStringLiteral("SettingsUnlimitedTabRows"))->isChecked());
    EXPECT_EQ(Control<QCheckBox>(dialog, QStringLiteral("SettingsUnlimitedTabRows"))->accessibleName(),
              QStringLiteral("Без ограничения числа рядов вкладок"));
    EXPECT_FALSE(Control<QCheckBox>(dialog, QStringLiteral("SettingsWordWrap"))->isChecked());
    // The expected text is formatted with the system locale, as a literal "13,5" would fail on a
    // machine that uses a decimal point.
    EXPECT_EQ(Control<QLineEdit>(dialog, QStringLiteral("SettingsFontSize"))->text(), QLocale::system().toString(13.5));
    // 3,145,733 bytes are 3 MiB and 5 bytes; the 5 bytes are not shown.
    EXPECT_EQ(Control<QLineEdit>(dialog, QStringLiteral("SettingsVersionFileLimit"))->text(), QStringLiteral("3"));
    EXPECT_EQ(Control<QComboBox>(dialog, QStringLiteral("DraftArchiveAfterPreset"))->currentText(), QStringLiteral("Вручную"));
    // 90 minutes are one and a half hours, so minutes are the largest unit that gives a whole
    // count.
    EXPECT_EQ(Control<QLineEdit>(dialog, QStringLiteral("DraftArchiveAfterCount"))->text(), QStringLiteral("90"));
    EXPECT_EQ(Control<QComboBox>(dialog, QStringLiteral("DraftArchiveAfterUnit"))->currentText(), QStringLiteral("минут"));
    EXPECT_FALSE(settings->ArchiveAfter()->CustomRow()->isHidden());
    EXPECT_EQ(Control<QComboBox>(dialog, QStringLiteral("DraftArchiveRetentionPreset"))->currentText(), QStringLiteral("1 год"));
    // A matching preset hides the manual row but still fills it: 365 days become 1 with the unit
    // "лет", ready if "Вручную" is chosen later.
    EXPECT_TRUE(settings->Retention()->CustomRow()->isHidden());
    EXPECT_EQ(Control<QLineEdit>(dialog, QStringLiteral("DraftArchiveRetentionCount"))->text(), QStringLiteral("1"));
    EXPECT_EQ(Control<QComboBox>(dialog, QStringLiteral("DraftArchiveRetentionUnit"))->currentText(), QStringLiteral("лет"));
    // The stored -1 shows as "10" in a disabled box. That number must not reach the settings,
    // which the check for -1 after saving confirms.
    EXPECT_EQ(Control<QLineEdit>(dialog, QStringLiteral("SettingsWorkspaceHistoryLimit"))->text(), QStringLiteral("10"));
    EXPECT_FALSE(Control<QLineEdit>(dialog, QStringLiteral("SettingsWorkspaceHistoryLimit"))->isEnabled());
    EXPECT_EQ(Control<QCheckBox>(dialog, QStringLiteral("SettingsAutoUpdates"))->text(),
              QStringLiteral("Проверять обновления при запуске и каждый час"));
    // The box follows its "Безлимит" on every change.
    Tick(dialog, QStringLiteral("SettingsUnlimitedTabRows"), false);
    EXPECT_TRUE(rows->isEnabled());
    // Ticked again so that the save below starts from the same state as an untouched dialog.
    Tick(dialog, QStringLiteral("SettingsUnlimitedTabRows"), true);
    EXPECT_FALSE(rows->isEnabled());

    // Saving untouched keeps the unlimited rows as 0 and marks the update choice as made.
    ClickSave(dialog);
    // The dialog can be gone before the settings are stored, so a second wait follows. It watches
    // AutoCheckUpdatesChoiceMade, which a save sets even when nothing was edited.
    ASSERT_TRUE(ProcessEventsUntil([] { return !ShownSettings(); }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return window->Session()->Settings.AutoCheckUpdatesChoiceMade; }));
    const UserSettings written = window->Store().Settings().Load({});
    EXPECT_EQ(written.MaxTabRows, 0);
    EXPECT_TRUE(written.AutoCheckUpdatesChoiceMade);
    // The limit shown as "3" was left alone: its exact bytes stay.
    EXPECT_EQ(written.VersionFileLimitBytes, stored.VersionFileLimitBytes);
    EXPECT_EQ(written.ArchiveClosedDraftAfterMinutes, 90);
    EXPECT_EQ(written.WorkspaceHistoryLimit, -1);
    // Untouched wrap and size stay the window's own: nothing was written for them.
    EXPECT_FALSE(written.WordWrap);
    EXPECT_FALSE(written.FontSize);
    EXPECT_EQ(window->Session()->Settings, written);
}

// Each row gets a dialog of its own, makes its edits and calls Save(). An accepted row compares
// the resulting settings; a refused one expects the message, the section that holds the faulty
// control and the focus on that control.
TEST_F(SettingsDialogTest, SaveChecksInOrderWithMessageSectionAndFocus)
{
    struct Case
    {
        const char* name;
        std::function<void(QDialog*)> edit;
        // Empty: accepted.
        QString message;
        // Read together with the focused name when a message is expected; accepted rows leave it
        // at 0, whatever page is open.
        int section = 0;
        QString focused;
        // Runs on the result of an accepted save and may be left out.
        std::function<void(const UserSettings&)> check;
    };
    const QString manual = QStringLiteral("Вручную");
    // Makes an edit that types one value into one box. The control name is kept as a bare pointer,
    // so it has to be a string literal; the value is copied.
    auto text = [](const char* control, const QString& value) {
        return [control, value](QDialog* d) { Type(d, QString::fromLatin1(control), value); };
    };
    // Many rows come in pairs around a limit. For the snapshot limit, 50 is accepted and stored as
    // 50 × 1,048,576 = 52,428,800 bytes, while 51 is refused; for the total, 1024 gives
    // 1,073,741,824 and 1025 is refused. The sizes 7 and 49 both fall outside the range for text.
    // A no-break space used to group digits is refused as well.
    const std::vector<Case> cases = {
        {"untouched", [](QDialog*) {}, {}, 0, {},
         [](const UserSettings& s) {
             // Nothing was edited, so the values have to survive being shown and read back,
             // including the two durations that pass through a preset or a count with a unit.
             EXPECT_EQ(s.FontSize, 12.0);
             EXPECT_EQ(s.MaxTabRows, 1);
             EXPECT_EQ(s.ArchiveClosedDraftAfterMinutes, 300);
             EXPECT_EQ(s.ArchivedDraftRetentionDays, 30);
         }},
        {"text size 13,5", text("SettingsFontSize", QStringLiteral("13,5")), {}, 0, {},
         [](const UserSettings& s) { EXPECT_EQ(s.FontSize, 13.5); }},
        {"text size 7", text("SettingsFontSize", QStringLiteral("7")), SettingsDialog::FontSizeMessage, 0,
         QStringLiteral("SettingsFontSize")},
        {"text size 49", text("SettingsFontSize", QStringLiteral("49")), SettingsDialog::FontSizeMessage, 0,
         QStringLiteral("SettingsFontSize")},
        {"text size with a point under a comma locale", text("SettingsFontSize", QStringLiteral("13.5")),
         SettingsDialog::FontSizeMessage, 0, QStringLiteral("SettingsFontSize")},
        {"tab rows 0", text("SettingsMaxTabRows", QStringLiteral("0")), SettingsDialog::TabRowsMessage, 1,
         QStringLiteral("SettingsMaxTabRows")},
        {"tab rows with spaces and a sign", text("SettingsMaxTabRows", QStringLiteral(" +3 ")), {}, 0, {},
         [](const UserSettings& s) { EXPECT_EQ(s.MaxTabRows, 3); }},
        {"unlimited tab rows ignore the box",
         [](QDialog* d) {
             // This text is no number and would fail the tab row check if the box were still read
             // after the tick.
             Type(d, QStringLiteral("SettingsMaxTabRows"), QStringLiteral("много"));
             Tick(d, QStringLiteral("SettingsUnlimitedTabRows"), true);
         },
         {}, 0, {}, [](const UserSettings& s) { EXPECT_EQ(s.MaxTabRows, 0); }},
        {"snapshot limit 50", text("SettingsVersionFileLimit", QStringLiteral("50")), {}, 0, {},
         [](const UserSettings& s) { EXPECT_EQ(s.VersionFileLimitBytes, 52'428'800); }},
        {"snapshot limit 51", text("SettingsVersionFileLimit", QStringLiteral("51")), SettingsDialog::SnapshotLimitMessage,
         2, QStringLiteral("SettingsVersionFileLimit")},
        {"snapshot limit -1", text("SettingsVersionFileLimit", QStringLiteral("-1")),
         SettingsDialog::SnapshotLimitMessage, 2, QStringLiteral("SettingsVersionFileLimit")},
        {"total limit 1024", text("SettingsVersionTotalLimit", QStringLiteral("1024")), {}, 0, {},
         [](const UserSettings& s) { EXPECT_EQ(s.VersionTotalLimitBytes, 1'073'741'824); }},
        {"total limit 1025", text("SettingsVersionTotalLimit", QStringLiteral("1025")), SettingsDialog::TotalLimitMessage,
         2, QStringLiteral("SettingsVersionTotalLimit")},
        {"total limit with a group separator", text("SettingsVersionTotalLimit", QStringLiteral("1\u00A0000")),
         SettingsDialog::TotalLimitMessage, 2, QStringLiteral("SettingsVersionTotalLimit")},
        {"workspace history 201", text("SettingsWorkspaceHistoryLimit", QStringLiteral("201")),
         SettingsDialog::HistoryLimitMessage, 3, QStringLiteral("SettingsWorkspaceHistoryLimit")},
        {"unlimited workspace history", [](QDialog* d) { Tick(d, QStringLiteral("SettingsUnlimitedWorkspaceHistory"), true); },
         {}, 0, {}, [](const UserSettings& s) { EXPECT_EQ(s.WorkspaceHistoryLimit, -1); }},
        {"title length 0", text("SettingsDraftTitleLimit", QStringLiteral("0")), SettingsDialog::TitleLengthMessage, 4,
         QStringLiteral("SettingsDraftTitleLimit")},
        {"title length 201", text("SettingsDraftTitleLimit", QStringLiteral("201")), SettingsDialog::TitleLengthMessage, 4,
         QStringLiteral("SettingsDraftTitleLimit")},
        {"archive after 2 days by hand",
         [manual](QDialog* d) {
             // The count is typed before the unit is chosen and is not rescaled by that choice: 2
             // days are 2 × 24 × 60 = 2880 minutes.
             Choose(d, QStringLiteral("DraftArchiveAfterPreset"), manual);
             Type(d, QStringLiteral("DraftArchiveAfterCount"), QStringLiteral("2"));
             Choose(d, QStringLiteral("DraftArchiveAfterUnit"), QStringLiteral("дней"));
         },
         {}, 0, {}, [](const UserSettings& s) { EXPECT_EQ(s.ArchiveClosedDraftAfterMinutes, 2880); }},
        {"archive after 366 days",
         [manual](QDialog* d) {
             // 366 days would be 366 × 1440 = 527,040 minutes, which is more than the delay may
             // be.
             Choose(d, QStringLiteral("DraftArchiveAfterPreset"), manual);
             Type(d, QStringLiteral("DraftArchiveAfterCount"), QStringLiteral("366"));
             Choose(d, QStringLiteral("DraftArchiveAfterUnit"), QStringLiteral("дней"));
         },
         SettingsDialog::ArchiveAfterMessage, 4, QStringLiteral("DraftArchiveAfterCount")},
        {"archive after \" 5\"",
         [manual](QDialog* d) {
             // Durations are read more strictly than tab rows: a leading space is refused here,
             // while " +3 " passes there.
             Choose(d, QStringLiteral("DraftArchiveAfterPreset"), manual);
             Type(d, QStringLiteral("DraftArchiveAfterCount"), QStringLiteral(" 5"));
         },
         SettingsDialog::ArchiveAfterMessage, 4, QStringLiteral("DraftArchiveAfterCount")},
        {"a preset wins over a bad count",
         [manual](QDialog* d) {
             // The bad count is still in its box when the preset changes. It is ignored because
             // the count matters only under "Вручную", and "Никогда" is stored as 0.
             Choose(d, QStringLiteral("DraftArchiveAfterPreset"), manual);
             Type(d, QStringLiteral("DraftArchiveAfterCount"), QStringLiteral("x"));
             Choose(d, QStringLiteral("DraftArchiveAfterPreset"), QStringLiteral("Никогда"));
         },
         {}, 0, {}, [](const UserSettings& s) { EXPECT_EQ(s.ArchiveClosedDraftAfterMinutes, 0); }},
        {"retention unlimited", [](QDialog* d) { Choose(d, QStringLiteral("DraftArchiveRetentionPreset"), QStringLiteral("Безлимит")); },
         {}, 0, {}, [](const UserSettings& s) { EXPECT_EQ(s.ArchivedDraftRetentionDays, 0); }},
        {"retention 10 years by hand",
         [manual](QDialog* d) {
             // A year counts as 365 days without leap days: 10 × 365 = 3650, the same rule that
             // shows 365 as "1 год".
             Choose(d, QStringLiteral("DraftArchiveRetentionPreset"), manual);
             Type(d, QStringLiteral("DraftArchiveRetentionCount"), QStringLiteral("10"));
             Choose(d, QStringLiteral("DraftArchiveRetentionUnit"), QStringLiteral("лет"));
         },
         {}, 0, {}, [](const UserSettings& s) { EXPECT_EQ(s.ArchivedDraftRetentionDays, 3650); }},
        {"retention 3651 days",
         [manual](QDialog* d) {
             // One day more than the 3650 accepted in the row above.
             Choose(d, QStringLiteral("DraftArchiveRetentionPreset"), manual);
             Type(d, QStringLiteral("DraftArchiveRetentionCount"), QStringLiteral("3651"));
             Choose(d, QStringLiteral("DraftArchiveRetentionUnit"), QStringLiteral("дней"));
         },
         SettingsDialog::RetentionMessage, 4, QStringLiteral("DraftArchiveRetentionCount")},
        {"the first failing check speaks",
         [](QDialog* d) {
             // Two values are bad, and the title length of section 4 is typed first. The snapshot
             // limit of section 2 is still the one reported, so the order of the checks decides
             // and not the order of the edits.
             Type(d, QStringLiteral("SettingsDraftTitleLimit"), QStringLiteral("0"));
             Type(d, QStringLiteral("SettingsVersionFileLimit"), QStringLiteral("99"));
         },
         SettingsDialog::SnapshotLimitMessage, 2, QStringLiteral("SettingsVersionFileLimit")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsDialog* settings = Build(WindowSnapshot());
        QPointer<QDialog> dialog = settings->Window();
        // Open the updates page first, so that a failure has to bring its own section back.
        settings->SelectSection(5);
        c.edit(dialog);
        const bool saved = settings->Save();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(saved);
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            // An ASSERT, because the result is dereferenced just below.
            ASSERT_TRUE(settings->Result());
            if (c.check)
                c.check(*settings->Result());
        } else {
            EXPECT_FALSE(saved);
            EXPECT_TRUE(dialog->isVisible());
            // A refused save must leave no result behind that a caller could take for accepted
            // settings.
            EXPECT_FALSE(settings->Result());
            EXPECT_EQ(settings->MessageLine()->text(), c.message);
            EXPECT_FALSE(settings->MessageLine()->isHidden());
            // The shown page and the highlighted row of the list are compared separately, as they
            // could drift apart when the dialog changes the section by itself.
            EXPECT_EQ(settings->SelectedSection(), c.section);
            EXPECT_EQ(settings->SectionList()->currentRow(), c.section);
            ASSERT_TRUE(dialog->focusWidget());
            EXPECT_EQ(dialog->focusWidget()->objectName(), c.focused);
        }
        delete dialog.data();
    }
}

// Follows one dialog through two refused saves and an accepted one, to show that neither
// correcting the value nor changing the page clears the message.
TEST_F(SettingsDialogTest, AMessageStaysUntilTheNextFailureReplacesIt)
{
    SettingsDialog* settings = Build(WindowSnapshot());
    QPointer<QDialog> dialog = settings->Window();
    EXPECT_TRUE(settings->MessageLine()->isHidden());
    Type(dialog, QStringLiteral("SettingsFontSize"), QStringLiteral("7"));
    EXPECT_FALSE(settings->Save());
    EXPECT_EQ(settings->MessageLine()->text(), SettingsDialog::FontSizeMessage);
    // Mends the first fault and adds a second, so the next save must get past the text size and
    // stop at the title length.
    Type(dialog, QStringLiteral("SettingsFontSize"), QStringLiteral("14"));
    Type(dialog, QStringLiteral("SettingsDraftTitleLimit"), QStringLiteral("201"));
    // Choosing another section keeps the message.
    settings->SectionList()->setCurrentRow(1);
    EXPECT_EQ(settings->SelectedSection(), 1);
    EXPECT_EQ(settings->MessageLine()->text(), SettingsDialog::FontSizeMessage);
    EXPECT_FALSE(settings->Save());
    EXPECT_EQ(settings->MessageLine()->text(), SettingsDialog::TitleLengthMessage);
    EXPECT_EQ(settings->SelectedSection(), 4);
    // 200 is the largest length accepted, one below the 201 refused above. It ends up in
    // UntitledTabLimit.
    Type(dialog, QStringLiteral("SettingsDraftTitleLimit"), QStringLiteral("200"));
    EXPECT_TRUE(settings->Save());
    EXPECT_EQ(settings->Result()->UntitledTabLimit, 200);
    EXPECT_EQ(settings->Result()->FontSize, 14.0);
    delete dialog.data();
}

// Presses Tab once for every expected name and records where the focus lands. The controls must
// come in this order, and hidden or disabled ones must be passed over.
TEST_F(SettingsDialogTest, TabWalksTheShownPageFromTheSectionListToTheButtons)
{
    struct Case
    {
        const char* name;
        int section;
        std::function<void(QDialog*)> edit;
        // Object names in the order the focus should reach them, without the section list it
        // starts from. In the drafts row the manual delay adds its count and unit, while the
        // retention still uses a preset, so its hidden count and unit do not appear.
        QStringList chain;
    };
    const QString cancel = QStringLiteral("SettingsCancel");
    const QString save = QStringLiteral("SettingsSave");
    const std::vector<Case> cases = {
        {"editor", 0, [](QDialog*) {},
         {QStringLiteral("SettingsShowToolbar"), QStringLiteral("SettingsWordWrap"), QStringLiteral("SettingsFontSize"),
          cancel, save}},
        {"tabs", 1, [](QDialog*) {},
         {QStringLiteral("SettingsMaxTabRows"), QStringLiteral("SettingsUnlimitedTabRows"),
          QStringLiteral("SettingsCloseTabOnDoubleClick"), QStringLiteral("SettingsShowTabSplitButtons"), cancel, save}},
        {"drafts with a manual duration", 4,
         [](QDialog* d) { Choose(d, QStringLiteral("DraftArchiveAfterPreset"), QStringLiteral("Вручную")); },
         {QStringLiteral("SettingsShowDraftLines"), QStringLiteral("SettingsDraftTitleLimit"),
          QStringLiteral("DraftArchiveAfterPreset"), QStringLiteral("DraftArchiveAfterCount"),
          QStringLiteral("DraftArchiveAfterUnit"), QStringLiteral("DraftArchiveRetentionPreset"), cancel, save}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsDialog* settings = Build(WindowSnapshot());
        QPointer<QDialog> dialog = settings->Window();
        settings->SelectSection(c.section);
        c.edit(dialog);
        // Puts the focus on the section list whatever the edit did to it, so that the first Tab
        // leads into the page.
        settings->FocusSections();
        QStringList walked;
        for (qsizetype i = 0; i < c.chain.size(); ++i) {
            // The key goes to the widget that holds the focus at that moment, so it has to be
            // looked up again for each press.
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
            walked << (dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString());
        }
        EXPECT_EQ(walked, c.chain);
        delete dialog.data();
    }
}

// Two rules are tested. At opening the box shows the stored workspace if the catalogue has it,
// else the window's own, else the first entry. On saving, "Выбранное пространство" stores what is
// shown, whereas "Последнее пространство" keeps the stored id unless another workspace than the
// one first shown is selected.
TEST_F(SettingsDialogTest, StartupWorkspaceRules)
{
    const std::vector<WorkspaceEntry> catalogue = {Workspace(QStringLiteral("default"), QStringLiteral("По умолчанию")),
                                                   Workspace(WorkspaceA, QStringLiteral("Альфа")),
                                                   Workspace(WorkspaceB, QStringLiteral("Бета"))};
    struct Case
    {
        const char* name;
        WorkspaceStartupMode stored;
        // Goes into the snapshot as it is and may name a workspace that the catalogue lacks.
        std::optional<QString> storedId;
        QString windowWorkspace;
        std::vector<WorkspaceEntry> workspaces;
        QString initiallyShown; // empty: no selection
        std::function<void(QDialog*)> edit;
        WorkspaceStartupMode mode;
        // The id expected after the save; nullopt means that none is stored.
        std::optional<QString> id;
    };
    // Makes an edit that ends in the given mode. The mode comes last so that the workspace is
    // picked while its box is enabled.
    const auto pick = [](const QString& mode, const QString& workspace) {
        return [mode, workspace](QDialog* d) {
            // The workspace can be chosen only in the "Выбранное пространство" mode.
            Choose(d, QStringLiteral("SettingsWorkspaceStartupMode"), QStringLiteral("Выбранное пространство"));
            Choose(d, QStringLiteral("SettingsStartupWorkspace"), workspace);
            Choose(d, QStringLiteral("SettingsWorkspaceStartupMode"), mode);
        };
    };
    const QString last = QStringLiteral("Последнее пространство");
    const QString specific = QStringLiteral("Выбранное пространство");
    const std::vector<Case> cases = {
        {"last used, untouched, no stored id", WorkspaceStartupMode::LastUsed, std::nullopt, WorkspaceA, catalogue,
         QStringLiteral("Альфа"), [](QDialog*) {}, WorkspaceStartupMode::LastUsed, std::nullopt},
        {"last used, untouched, stored id kept", WorkspaceStartupMode::LastUsed, WorkspaceB, QStringLiteral("default"),
         catalogue, QStringLiteral("Бета"), [](QDialog*) {}, WorkspaceStartupMode::LastUsed, WorkspaceB},
        {"last used, a newly chosen workspace is stored", WorkspaceStartupMode::LastUsed, std::nullopt,
         QStringLiteral("default"), catalogue, QStringLiteral("По умолчанию"), pick(last, QStringLiteral("Бета")),
         WorkspaceStartupMode::LastUsed, WorkspaceB},
        {"last used, chosen back to the first selection keeps the stored id", WorkspaceStartupMode::LastUsed,
         std::nullopt, QStringLiteral("default"), catalogue, QStringLiteral("По умолчанию"),
         [&](QDialog* d) {
             // The box has been changed twice but ends on the workspace it first showed. The
             // comparison is with that first selection and not with whether the box was touched,
             // so no id is stored.
             pick(last, QStringLiteral("Бета"))(d);
             pick(last, QStringLiteral("По умолчанию"))(d);
         },
         WorkspaceStartupMode::LastUsed, std::nullopt},
        {"specific, untouched, takes the shown workspace", WorkspaceStartupMode::Specific, std::nullopt, WorkspaceA,
         catalogue, QStringLiteral("Альфа"), [](QDialog*) {}, WorkspaceStartupMode::Specific, WorkspaceA},
        {"specific, a stored id gone from the catalogue falls back to the window's", WorkspaceStartupMode::Specific,
         QStringLiteral("00000000000000000000000000000000"), WorkspaceB, catalogue, QStringLiteral("Бета"),
         [](QDialog*) {}, WorkspaceStartupMode::Specific, WorkspaceB},
        {"specific chosen", WorkspaceStartupMode::Empty, std::nullopt, QStringLiteral("default"), catalogue,
         QStringLiteral("По умолчанию"), pick(specific, QStringLiteral("Альфа")), WorkspaceStartupMode::Specific,
         WorkspaceA},
        {"unknown window workspace shows the first", WorkspaceStartupMode::Empty, std::nullopt,
         QStringLiteral("ffffffffffffffffffffffffffffffff"), catalogue, QStringLiteral("По умолчанию"), [](QDialog*) {},
         WorkspaceStartupMode::Empty, std::nullopt},
        {"specific with an empty catalogue stores none", WorkspaceStartupMode::Specific, WorkspaceA,
         QStringLiteral("default"), {}, QString(), [](QDialog*) {}, WorkspaceStartupMode::Specific, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserSettings snapshot = WindowSnapshot();
        snapshot.WorkspaceStartupMode = c.stored;
        snapshot.StartupWorkspaceId = c.storedId;
        SettingsDialog* settings = Build(snapshot, c.workspaces, c.windowWorkspace);
        QPointer<QDialog> dialog = settings->Window();
        auto* workspace = Control<QComboBox>(dialog, QStringLiteral("SettingsStartupWorkspace"));
        EXPECT_EQ(workspace->currentText(), c.initiallyShown);
        // The box is enabled only in the Specific mode; this is checked for the stored mode here
        // and again for the chosen one after the edit.
        EXPECT_EQ(workspace->isEnabled(), c.stored == WorkspaceStartupMode::Specific);
        c.edit(dialog);
        EXPECT_EQ(workspace->isEnabled(), c.mode == WorkspaceStartupMode::Specific);
        // Must succeed before the result can be read, hence the ASSERT.
        ASSERT_TRUE(settings->Save());
        EXPECT_EQ(settings->Result()->WorkspaceStartupMode, c.mode);
        EXPECT_EQ(settings->Result()->StartupWorkspaceId, c.id);
        delete dialog.data();
    }
}

// The dialog works on a snapshot taken at opening, while the session can change behind it. Saving
// must carry over just the members edited in the dialog, on top of the settings as they are at
// that time.
TEST_F(SettingsDialogTest, SavingMergesWithChangesMadeElsewhereAndAppliesToEveryWindow)
{
    MainWindow* a = MakeWindow();
    // The second window gets the session of the first, so both share one Settings object.
    MainWindow* b = MakeWindow(true, a->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    const auto session = a->Session();
    // These three must be unset at the start, or the checks at the end could pass on values that
    // the dialog did not write.
    ASSERT_FALSE(session->Settings.FontSize);
    ASSERT_FALSE(session->Settings.WordWrap);
    ASSERT_FALSE(session->Settings.AutoCheckUpdatesChoiceMade);
    // The task is kept, not awaited yet: it stays suspended while the dialog is open, and the test
    // must go on to use that dialog.
    QCoro::Task<> shown = a->ShowSettingsAsync();
    QDialog* dialog = WaitForSettings();
    ASSERT_TRUE(dialog);

    // Meanwhile another window changes the theme and a member the dialog shows.
    Wait(b->SaveWorkspaceSettingsAsync([](UserSettings s) {
        s.Theme = QStringLiteral("neon");
        s.MaxTabRows = 4;
        return s;
    }));
    Tick(dialog, QStringLiteral("SettingsShowToolbar"), true);
    Type(dialog, QStringLiteral("SettingsFontSize"), QLocale::system().toString(14.5));
    Choose(dialog, QStringLiteral("SettingsLargeFiles"), QStringLiteral("Открывать в редакторе"));
    ClickSave(dialog);
    Wait(std::move(shown));

    const UserSettings& now = session->Settings;
    EXPECT_EQ(now.Theme, QStringLiteral("neon"));
    EXPECT_EQ(now.MaxTabRows, 4);
    EXPECT_TRUE(now.ShowToolbar);
    // Compared with an optional that holds false, because an unset member would be just as false
    // in a plain check. "Открывать в редакторе" stands for not opening as a log.
    EXPECT_EQ(now.OpenLargeFilesAsLog, std::optional<bool>(false));
    EXPECT_EQ(now.FontSize, std::optional<double>(14.5));
    EXPECT_FALSE(now.WordWrap); // untouched: stays the window's own
    EXPECT_TRUE(now.AutoCheckUpdatesChoiceMade);
    // The file and the shared settings must agree in full after the merge, not just in the members
    // listed above.
    EXPECT_EQ(a->Store().Settings().Load({}), now);
    // Every window takes the saved text size.
    EXPECT_EQ(a->FontSize(), 14.5);
    EXPECT_EQ(b->FontSize(), 14.5);
}

// Makes three valid edits and leaves the dialog by each way out in turn. The settings, the file,
// the window's text size and the archiving must stay as they were.
TEST_F(SettingsDialogTest, CancelEscapeAndTheCaptionButtonApplyNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(QDialog*)> close;
    };
    const std::vector<Case> cases = {
        {"Отмена", [](QDialog* d) { Control<QPushButton>(d, QStringLiteral("SettingsCancel"))->click(); }},
        {"Escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"caption close", [](QDialog* d) { Control<QPushButton>(d, QStringLiteral("DialogChromeClose"))->click(); }},
    };
    int archiving = 0;
    // Set before the windows are made, so that they work with the counting sessions.
    MainWindow::SetSessionsFactory(
        [&archiving](MainWindow& window) { return std::make_shared<ArchiveCountingSessions>(window, archiving); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow* window = MakeWindow();
        QFile::remove(SettingsFile(*window));
        const UserSettings before = window->Session()->Settings;
        const double size = window->FontSize();
        QCoro::Task<> shown = window->ShowSettingsAsync();
        QDialog* dialog = WaitForSettings();
        ASSERT_TRUE(dialog);
        // Inverts the current value, so this is a real change whatever the setting was.
        Tick(dialog, QStringLiteral("SettingsShowToolbar"), !before.ShowToolbar);
        // 30 is a valid size and has no decimal sign, so it would be saved in any locale; it is
        // the cancel that keeps it out.
        Type(dialog, QStringLiteral("SettingsFontSize"), QStringLiteral("30"));
        // A changed delay is what makes a save start archiving, so a count of 0 below shows that
        // closing did not act like a save.
        Choose(dialog, QStringLiteral("DraftArchiveAfterPreset"), QStringLiteral("Никогда"));
        c.close(dialog);
        // The checks have to wait until the code behind the dialog has finished, or a late write
        // would go unseen.
        Wait(std::move(shown));
        EXPECT_FALSE(ShownSettings());
        EXPECT_EQ(window->Session()->Settings, before);
        EXPECT_FALSE(QFileInfo::exists(SettingsFile(*window)));
        EXPECT_EQ(window->FontSize(), size);
        EXPECT_EQ(archiving, 0);
        delete window;
    }
}

// Counts the archiving runs after a save. A changed delay or retention asks for one run, and both
// changed together still ask for one, not two.
TEST_F(SettingsDialogTest, ArchivingRunsOnlyWhenADurationChanged)
{
    struct Case
    {
        const char* name;
        std::function<void(QDialog*)> edit;
        int runs;
    };
    // Each duration chosen differs from the default of 300 minutes or 30 days and also from the
    // choices of earlier rows, so it is a real change even if saved settings carry over.
    const std::vector<Case> cases = {
        {"nothing changed", [](QDialog*) {}, 0},
        {"another setting changed", [](QDialog* d) { Tick(d, QStringLiteral("SettingsShowDraftLines"), false); }, 0},
        {"archive delay", [](QDialog* d) { Choose(d, QStringLiteral("DraftArchiveAfterPreset"), QStringLiteral("1 день")); }, 1},
        {"retention", [](QDialog* d) { Choose(d, QStringLiteral("DraftArchiveRetentionPreset"), QStringLiteral("7 дней")); }, 1},
        {"both", [](QDialog* d) {
             Choose(d, QStringLiteral("DraftArchiveAfterPreset"), QStringLiteral("Никогда"));
             Choose(d, QStringLiteral("DraftArchiveRetentionPreset"), QStringLiteral("Безлимит"));
         }, 1},
    };
    int archiving = 0;
    MainWindow::SetSessionsFactory(
        [&archiving](MainWindow& window) { return std::make_shared<ArchiveCountingSessions>(window, archiving); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the counter that the factory captured, so it starts again at 0 for each.
        archiving = 0;
        MainWindow* window = MakeWindow();
        QCoro::Task<> shown = window->ShowSettingsAsync();
        QDialog* dialog = WaitForSettings();
        ASSERT_TRUE(dialog);
        c.edit(dialog);
        ClickSave(dialog);
        // The run is asked for after the button is clicked, so the count is read once the whole
        // task has ended.
        Wait(std::move(shown));
        EXPECT_EQ(archiving, c.runs);
        delete window;
    }
}

// An immediate check belongs to the change from off to on. The other three combinations must make
// none, while the timer has to exist exactly when the setting ends up on.
TEST_F(SettingsDialogTest, AnUpdateCheckRunsAtOnceOnlyWhenAutomaticChecksWereTurnedOn)
{
    struct Case
    {
        const char* name;
        // The setting before the dialog opens, the tick at saving, and the number of checks
        // expected from that save.
        bool before;
        bool after;
        int checks;
    };
    const Case cases[] = {
        {"turned on", false, true, 1},
        {"left on", true, true, 0},
        {"turned off", true, false, 0},
        {"left off", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow* window = MakeWindow();
        const auto session = window->Session();
        // Called after the window is made, so the window itself still opened with the private
        // profile folder in use, when automatic checks are off.
        AllowAutomaticChecks();
        // The opening's own check is behind us.
        session->StartupUpdateCheckDone = true;
        session->Settings.AutoCheckUpdates = c.before;
        // Brings the timer into line with the value just assigned, which went straight into the
        // session and so had no save to do it.
        window->SynchronizeAutomaticUpdateTimer(false, false);
        // Reset after the preparation above, so that just the checks caused by this save are
        // counted.
        m_service->Checks = 0;
        QCoro::Task<> shown = window->ShowSettingsAsync();
        QDialog* dialog = WaitForSettings();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(Control<QCheckBox>(dialog, QStringLiteral("SettingsAutoUpdates"))->isChecked(), c.before);
        Tick(dialog, QStringLiteral("SettingsAutoUpdates"), c.after);
        ClickSave(dialog);
        Wait(std::move(shown));
        // With 0 checks expected the first half of the condition holds at once, and this waits
        // merely for a running check to end.
        ProcessEventsUntil([&] { return m_service->Checks >= c.checks && !session->UpdateCheckRunning; }, 30000);
        // The condition never holds, so events are handled for the full time. This gives a check
        // that should not happen a chance to show up in the count.
        ProcessEventsUntil([] { return false; }, 30);
        EXPECT_EQ(m_service->Checks, c.checks);
        EXPECT_EQ(bool(session->AutomaticUpdateTimer), c.after);
        // Restored within the loop, as the next round saves the environment again and must find
        // the original values. Clearing the list tells the destructor that nothing is left to
        // restore.
        qputenv("HOME", m_savedEnvironment[0]);
        qputenv("XDG_DATA_HOME", m_savedEnvironment[1]);
        qputenv("VELKARIS_PROFILE_DIR", m_savedEnvironment[2]);
        m_savedEnvironment.clear();
        // The timer hangs on the session, which this test still holds, so it is removed here
        // before it can fire into a later round. It is a guarded pointer and turns null by itself.
        if (session->AutomaticUpdateTimer)
            delete session->AutomaticUpdateTimer.data();
        delete window;
        // Handles what deleting the window left in the queue before the next round makes its own.
        ProcessEventsUntil([] { return false; }, 20);
    }
}

} // namespace
} // namespace Velkaris::Testing
