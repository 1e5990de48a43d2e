/*
 * Turns a saved session record into a light tab that shows a placeholder, and loads the real
 * content only when the tab is activated. SetDeferred copies the record's state onto the tab, and
 * ActivateDeferredCoreAsync later picks a log view, a draft or the file from that same record.
 * Blocking work runs on the pool; after each such wait the tab is looked up again, because it may
 * have been closed or moved meanwhile. One file can be read ahead through EarlyRead, and the load
 * takes that text over if the file is still the same. The record stays on the tab until the load
 * has succeeded, so a failed load can be retried from it.
 */
#include "sessions/DeferredTabs.h"

#include "documents/EncryptedTabFile.h"
#include "editor/engine/OpenedFileText.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Pool.h"
#include "sessions/WindowSessions.h"
#include "storage/SessionRules.h"
#include "storage/StorageService.h"
#include "tabs/DocumentContent.h"
#include "tabs/DocumentTabs.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"
#include "ui/StyleClasses.h"
#include "window/WindowWidgets.h"
#include "window/WorkspaceSession.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace Velkaris::Demo {

namespace {

// The creation time of a file in UTC ticks, when its file system reports one.
std::optional<std::int64_t> DeferredBirthTicks(const QString& path)
{
    struct statx info {};
    const QByteArray native = QFile::encodeName(path);
    // The call can succeed on a file system that keeps no creation time, so the returned mask has
    // to be checked as well; otherwise a zero time would pass for a real one.
    if (statx(AT_FDCWD, native.constData(), 0, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME))
        return std::nullopt;
    constexpr std::int64_t unixEpochTicks = 621'355'968'000'000'000;
    // A tick is 100 ns, so whole seconds are scaled up and nanoseconds are divided down. For
    // example 1 s and 250 ns after the Unix epoch gives the epoch value plus 10,000,002; the
    // remaining 50 ns are dropped.
    return unixEpochTicks + std::int64_t(info.stx_btime.tv_sec) * 10'000'000 + info.stx_btime.tv_nsec / 100;
}

// A missing folder on the way to the file counts the same as a missing file. The load uses this to
// choose between a retry view that names the path and one with the button alone.
bool DeferredIsMissingFile(const std::exception_ptr& error)
{
    const std::optional<Platform::ErrorKind> kind = Platform::KindOf(error);
    return kind == Platform::ErrorKind::FileNotFound || kind == Platform::ErrorKind::DirectoryNotFound;
}

// Whether two formats write a text to the same bytes (mixed endings compared entry by entry).
bool DeferredSameFormat(const Editor::EditorFileFormat& first, const Editor::EditorFileFormat& second)
{
    if (first.Encoding != second.Encoding || first.Ending != second.Ending)
        return false;
    // Two formats without mixed endings are settled here. The comparison below dereferences both
    // sides, so it first needs both to be present; a map on one side only means different bytes.
    if (first.MixedEndings == second.MixedEndings)
        return true;
    return first.MixedEndings && second.MixedEndings && *first.MixedEndings == *second.MixedEndings;
}

// The file of a restored draft, read, when it changed since the draft's stamp into exactly
// the draft in the draft's format: a save of this very text that the checkpoint did not see
// yet (the program ended right after the save). Nothing in every other case, and then the
// draft comes back as it does today: a file that differs from it is an outside change, and
// the text stays in a tab of its own. Blocking; runs on the pool.
std::shared_ptr<Editor::OpenedFileText> DeferredFileHoldingDraft(const QString& path, const FileStamp& stamp,
                                                                 std::optional<TextEncodingKind> encoding,
                                                                 const Editor::EditorFileFormat& format,
                                                                 const QString& draft, const std::stop_token& token)
{
    auto opened = std::make_shared<Editor::OpenedFileText>();
    try {
        const Platform::FileInfo info = Platform::StatPath(path);
        // Length and write time are compared before anything is read. A file of 120 bytes with the
        // stamp's own write time counts as unchanged and costs only the stat call; the same 120
        // bytes with another time go on to the full read.
        if (!info.Exists() || info.length > DeferredTabs::PagedFileLimit ||
            (info.length == stamp.Length && info.lastWriteTicks == stamp.LastWriteUtc))
            return nullptr;
        *opened = Editor::OpenedFileText::Read(path, encoding, token);
    } catch (const Platform::Error& error) {
        // Cancellation and errors that are not the user's kind travel on to the load. A user
        // error, such as a file that can't be read, only means there is no match, and the draft is
        // then restored as a draft.
        if (error.Kind() == Platform::ErrorKind::Cancelled || !error.IsUserError())
            throw;
        return nullptr;
    }
    // An equal hash means only the file's time moved, so the draft is still an unsaved change. A
    // different format counts as a difference even when the text is equal, since saving the draft
    // would write other bytes. The lengths are compared before the texts so that most mismatches
    // end early.
    if (opened->Stamp.Sha256 == stamp.Sha256 || !DeferredSameFormat(opened->Format, format) ||
        opened->Length != draft.size() || opened->Text.Text() != draft)
        return nullptr;
    return opened;
}

// Tells a load that was stopped on purpose from one that failed; only the latter replaces the
// tab's content with a retry view.
bool DeferredIsCancellation(const std::exception_ptr& error)
{
    return Platform::KindOf(error) == Platform::ErrorKind::Cancelled;
}

} // namespace

// One file read ahead of its tab's load. The read runs once, on the pool: on the job that
// `StartEarlyRead` queues, or on the load's own pool job when that one comes first; whichever
// comes second waits for it.
struct DeferredTabs::EarlyRead
{
    std::int64_t TabId = 0;
    QString Path;
    std::optional<TextEncodingKind> Encoding;
    // Ends this read alone. It is triggered by the window closing, by DropEarlyRead, or by
    // cancelling the load that has taken the read over.
    std::stop_source Stop;
    // The callback holds a raw pointer to this object. It is declared after Stop and so destroyed
    // before it, and its destructor waits for a callback running on another thread, so the
    // callback can't reach a destroyed Stop.
    std::optional<std::stop_callback<std::function<void()>>> StopWithWindow;

    // Pool threads only.
    void RunOrWait()
    {
        std::unique_lock lock(m_mutex);
        if (m_stage == Stage::Reading)
            m_finished.wait(lock, [this] { return m_stage == Stage::Done; });
        // Reached by a caller that waited and by one that came after the end. Neither reads again,
        // even if the read failed and left no text.
        if (m_stage == Stage::Done)
            return;
        // The stage is claimed while the lock is still held, so two callers can't both start
        // reading. The lock is then released for the slow part, which lets Ended answer at once
        // during the read.
        m_stage = Stage::Reading;
        lock.unlock();
        Platform::FileInfo before;
        std::shared_ptr<Editor::OpenedFileText> text;
        try {
            // The file's identity is taken before its bytes. TextFor compares it with a later
            // stat, so a file replaced in between is noticed. Larger files get no text here,
            // because the load opens them page by page anyway.
            before = Platform::StatPath(Path);
            if (before.kind == Platform::FileKind::Regular && before.length <= PagedFileLimit)
                text = std::make_shared<Editor::OpenedFileText>(
                    Editor::OpenedFileText::Read(Path, Encoding, Stop.get_token()));
        } catch (...) {
            // The load reads again and reports what it finds.
            text.reset();
        }
        // This part also runs after an exception, since the handler above swallows it. Without
        // reaching Done, a load waiting on the condition variable would never wake.
        lock.lock();
        m_before = before;
        m_text = std::move(text);
        m_stage = Stage::Done;
        m_finished.notify_all();
    }

    bool Ended()
    {
        const std::lock_guard lock(m_mutex);
        return m_stage == Stage::Done;
    }

    // After `RunOrWait`: the text read, when the file `now` describes is still the one read.
    std::shared_ptr<Editor::OpenedFileText> TextFor(const Platform::FileInfo& now)
    {
        const std::lock_guard lock(m_mutex);
        // Device and inode catch a file replaced by another of the same length and time; length
        // and write time catch one rewritten in place. The last two are compared with the stamp of
        // the text itself, not with the stat made before the read.
        if (m_stage != Stage::Done || !m_text || now.kind != Platform::FileKind::Regular ||
            now.device != m_before.device || now.inode != m_before.inode || now.length != m_text->Stamp.Length ||
            now.lastWriteTicks != m_text->Stamp.LastWriteUtc)
            return nullptr;
        // The text is handed over, not shared: a second call finds nothing and returns null.
        return std::exchange(m_text, nullptr);
    }

private:
    // The stage only moves forward, from Waiting to Reading to Done, and is changed under the
    // mutex.
    enum class Stage { Waiting, Reading, Done };
    std::mutex m_mutex;
    std::condition_variable m_finished;
    Stage m_stage = Stage::Waiting;
    Platform::FileInfo m_before;
    std::shared_ptr<Editor::OpenedFileText> m_text;
};

// Starts reading the file of a tab that is expected to load soon. Nothing waits here: the result
// is picked up by ActivateDeferredCoreAsync, which matches it by tab, path and encoding.
void DeferredTabs::StartEarlyRead(std::int64_t tabId, const SessionTab& saved)
{
    MainWindow& window = m_owner.Window();
    // There is at most one early read. The former one is dropped before the checks below, so it
    // ends even when the new tab turns out not to qualify.
    DropEarlyRead();
    // Only a plain file is worth reading ahead. Drafts, logs and encrypted files take other
    // branches of the load, which would not use this text.
    if (window.IsClosed() || !saved.Path || saved.DraftRef || saved.Log || saved.LogOffset ||
        EncryptedTabFile::HasExtension(*saved.Path))
        return;
    // A file another window shows is shared when the tab loads, not read.
    if (DocumentTabs* tabs = DocumentTabs::Of(window)) {
        const std::vector<EditorAttachment::View> views = tabs->Editors().FileViews(*saved.Path);
        if (std::any_of(views.begin(), views.end(), [](const EditorAttachment::View& view) { return view.second->Editor; }))
            return;
    }
    auto early = std::make_shared<EarlyRead>();
    early->TabId = tabId;
    early->Path = *saved.Path;
    early->Encoding = SavedReadEncoding(saved);
    EarlyRead* raw = early.get();
    // The callback keeps a raw pointer because it is stored inside the object it points to; a
    // shared pointer there would keep the object alive for good.
    early->StopWithWindow.emplace(window.WindowToken(), std::function<void()>([raw] { raw->Stop.request_stop(); }));
    m_earlyRead = early;
    // The read is passed as a parameter, which is copied into the coroutine's frame. A capture
    // would live in the temporary lambda and be gone once this statement ends, while the job still
    // runs.
    window.Detach([](std::shared_ptr<EarlyRead> read) -> QCoro::Task<> {
        auto run = [read] { read->RunOrWait(); };
        co_await Platform::RunOnPool(run);
    }(early));
}

// Empty once the load of that tab has taken the read over, as well as when none was started.
std::optional<std::int64_t> DeferredTabs::EarlyReadTab() const
{
    return m_earlyRead ? std::optional<std::int64_t>(m_earlyRead->TabId) : std::nullopt;
}

// False both while the read is still going and when there is none; EarlyReadTab tells the two
// apart.
bool DeferredTabs::EarlyReadEnded() const
{
    return m_earlyRead && m_earlyRead->Ended();
}

// Only asks the read to stop and lets go of it. The pool job holds its own reference, so the
// object lives until that job returns, and the stopped read simply ends without text.
void DeferredTabs::DropEarlyRead()
{
    if (m_earlyRead)
        m_earlyRead->Stop.request_stop();
    m_earlyRead.reset();
}

// Gives the tab what it must show and remember before its content is loaded, without touching the
// disk. The file state set here, such as the stamp and the format, is read again when the load
// compares a draft with its file.
void DeferredTabs::SetDeferred(MainWindow::WorkTab* tab, const SessionTab& saved)
{
    MainWindow& window = m_owner.Window();
    tab->CustomTitle = saved.CustomTitle;
    tab->Tint.reset();
    // A colour string that can't be parsed leaves the tab without a tint, since the old one has
    // already been cleared.
    if (saved.TabColor) {
        const QColor colour = QColor::fromString(*saved.TabColor);
        if (colour.isValid())
            tab->Tint = colour;
    }
    tab->IsPinned = saved.IsPinned;
    tab->Path = saved.Path;
    LineEndingMap endings;
    if (saved.LineEndingMap) {
        // One byte per line, as the capture writes it: the line's ending kind.
        endings.reserve(std::size_t(saved.LineEndingMap->size()));
        // The cast through unsigned char keeps a byte above 127 from turning into a negative value
        // where char is signed.
        for (const char byte : *saved.LineEndingMap)
            endings.push_back(LineEndingKind(static_cast<unsigned char>(byte)));
    }
    DocumentContentFor(*tab).Format = Editor::EditorFileFormat::From(saved.Encoding, saved.LineEnding,
                                                 saved.LineEndingMap ? &endings : nullptr);
    FileContent& file = DocumentContentFor(*tab).File;
    // The record's disk encoding comes first and its text encoding is the fallback, so a tab can
    // keep one encoding for reading the file and another for its format.
    file.EncodingOverride = saved.DiskEncoding ? *saved.DiskEncoding : saved.Encoding;
    file.AutoDetectEncoding = SavedAutoDetectEncoding(saved);
    file.Stamp = saved.Stamp;
    file.DiskSnapshot.reset();
    DocumentContentFor(*tab).Json.ValidationDisabled = saved.JsonValidationDisabled;
    // A record without the setting follows the disk; only an explicit false turns it off.
    DocumentContentFor(*tab).AutoRefresh = saved.AutoRefresh.value_or(true);
    tab->LastActivated =
        saved.LastWorkedMs ? QDateTime::fromMSecsSinceEpoch(*saved.LastWorkedMs, Qt::UTC) : window.Now();
    // Holding a record is what makes the tab deferred: the load refuses a tab without one and
    // clears it on success.
    tab->DeferredTab = tab->WithCurrentPinState(saved);
    tab->RefreshHeaderMark();
    SetDeferredContent(tab);
    window.UpdateTab(tab);
}

QWidget* DeferredTabs::DeferredContent(MainWindow::WorkTab* tab)
{
    // Both states in one placeholder: a restore that confirms its early mount only switches
    // them, instead of building every tab's placeholder a second time.
    auto* box = new QWidget();
    // RefreshDeferredContent recognises the placeholder and its two children by these object
    // names, so they must be changed in both places together.
    box->setObjectName(QStringLiteral("DeferredContent"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(18, 18, 18, 18);
    auto* text = new QLabel(MountingText);
    text->setObjectName(QStringLiteral("DeferredMounting"));
    text->setAccessibleName(MountingText);
    layout->addWidget(text, 0, Qt::AlignLeft | Qt::AlignTop);
    MainWindow* window = &m_owner.Window();
    QPushButton* load = MainWindow::Button(LoadButtonText, [window, ref = TabRef(tab)] {
        window->Run([window, ref]() -> QCoro::Task<> {
            // The click may come long after the button was made, so the tab is resolved again and
            // must still belong to this window.
            if (MainWindow::WorkTab* deferred = ref.Get(); deferred && window->Owns(*deferred))
                co_await window->ActivateDeferredCoreAsync(deferred, false, true);
        });
    });
    load->setObjectName(QStringLiteral("DeferredLoad"));
    StyleClasses::Add(load, StyleClass::FocusPrimary);
    layout->addWidget(load, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
    // Exactly one of the two is visible: the label while the tab is mounting, the button
    // otherwise.
    text->setVisible(tab->IsMounting());
    load->setVisible(!tab->IsMounting());
    return box;
}

void DeferredTabs::SetDeferredContent(MainWindow::WorkTab* tab)
{
    if (!tab->Item)
        return;
    // Built when the tab is first shown: a restored session may hold hundreds of deferred
    // tabs, most of them never selected before they load.
    const QPointer<MainWindow> window(&m_owner.Window());
    // The maker may run much later, so it keeps the tab's id and not its pointer. A tab removed by
    // then is not found and gets no content.
    const std::int64_t id = tab->Id;
    tab->Item->SetContentMaker([this, window, id]() -> QWidget* {
        if (!window)
            return nullptr;
        auto found = window->TabsById().find(id);
        return found == window->TabsById().end() ? nullptr : DeferredContent(found->second.get());
    });
}

// Brings the placeholder in line with the tab's mounting state after that has changed, reusing the
// widgets when they exist.
void DeferredTabs::RefreshDeferredContent(MainWindow::WorkTab* tab)
{
    if (!tab->Item || tab->Item->HasContentMaker())
        return; // the placeholder is made from the tab's state when it shows
    QWidget* content = tab->Item->Content();
    // The tab shows something else, such as a loading surface or a retry view, so a fresh
    // placeholder is scheduled in its place.
    if (!content || content->objectName() != QStringLiteral("DeferredContent")) {
        SetDeferredContent(tab);
        return;
    }
    if (auto* text = content->findChild<QLabel*>(QStringLiteral("DeferredMounting")))
        text->setVisible(tab->IsMounting());
    if (auto* load = content->findChild<QPushButton*>(QStringLiteral("DeferredLoad")))
        load->setVisible(!tab->IsMounting());
}

// Builds what a tab shows after a failed load: the status when there is one, and a button that
// starts the load again. The tab is found by id at the click, so the button does nothing for a tab
// that is gone.
QWidget* DeferredTabs::RetryContent(MainWindow::WorkTab* tab, const std::optional<QString>& status)
{
    MainWindow* window = &m_owner.Window();
    const std::int64_t id = tab->Id;
    QPushButton* retry = MainWindow::Button(RetryText, [window, id] {
        window->Run([window, id]() -> QCoro::Task<> {
            auto found = window->TabsById().find(id);
            if (found != window->TabsById().end())
                co_await window->ActivateDeferredCoreAsync(found->second.get(), false, true);
        });
    });
    retry->setObjectName(QStringLiteral("DeferredRetry"));
    auto* box = new QWidget();
    box->setObjectName(QStringLiteral("DeferredRetryView"));
    QList<QWidget*> controls;
    if (status) {
        auto* text = new QLabel(*status);
        text->setObjectName(QStringLiteral("DeferredStatus"));
        text->setAccessibleName(*status);
        text->setWordWrap(true);
        controls.push_back(text);
    }
    controls.push_back(retry);
    QVBoxLayout* panel = MainWindow::DialogPanel(controls);
    box->setLayout(panel);
    panel->addStretch(1);
    // The view is not in the tab yet while this method runs, so focus waits for the next turn of
    // the event loop. The button is the timer's context, which cancels the call if it is deleted,
    // and the visibility check keeps a background tab from taking the focus.
    QTimer::singleShot(0, retry, [retry] {
        if (retry->isVisible())
            retry->setFocus();
    });
    return box;
}

// Length and write time must both be equal; a creation time is a third condition only if the old
// stamp has one. With equal length and time, a stamp without a creation time matches, while a
// stamp with one fails if createdTicks is empty.
bool DeferredTabs::LegacyStampMatches(const LegacyFileStamp& legacy, const FileStamp& current,
                                      std::optional<std::int64_t> createdTicks)
{
    if (legacy.Length != current.Length || legacy.LastWriteUtc != current.LastWriteUtc)
        return false;
    if (!legacy.CreatedUtc)
        return true;
    // A stamp that names a creation time matches only a file whose creation time is known.
    return createdTicks && *createdTicks == *legacy.CreatedUtc;
}

// Loads a deferred tab in its place. The record is resolved first, then one branch attaches the
// content, and only after that are the view restored and the record cleared. Failures are gathered
// in one place after the try block and passed on to the caller.
QCoro::Task<> DeferredTabs::ActivateDeferredCoreAsync(TabRef ref, bool evenDuringSwitch, bool takeFocus)
{
    MainWindow& window = m_owner.Window();
    QPointer<MainWindow> self(&window);
    MainWindow::WorkTab* tab = ref.Get();
    // A tab that is already loading, mounting or busy is left alone, so repeated activations don't
    // start a second load.
    if (!tab || (window.IsSwitchingWorkspace() && !evenDuringSwitch) || tab->IsBusy || !tab->DeferredTab ||
        tab->IsLoading() || tab->IsMounting() || window.IsClosed())
        co_return;
    DocumentTabs* tabs = DocumentTabs::Of(window);
    if (!tabs)
        co_return;
    // A copy, because the tab's own record is replaced during the load and the tab itself may
    // disappear while it waits.
    const SessionTab saved = *tab->DeferredTab;

    // An encrypted file is opened by its own password flow, never from the record.
    if (saved.Path && !saved.DraftRef && EncryptedTabFile::HasExtension(*saved.Path)) {
        const QString path = *saved.Path;
        window.RemoveTab(tab);
        // Removing the tab may have left the window empty, so the home page is shown before the
        // password flow begins.
        if (window.IsOpened() && window.TabsById().empty()) {
            co_await window.ShowHomeAsync();
            if (!self)
                co_return;
        }
        co_await tabs->Open().DecryptTabPathAsync(path);
        co_return;
    }

    // Taken before the loading surface replaces the tab's content, which can move the focus. The
    // guarded pointer turns null if that widget is deleted during the load.
    QPointer<QWidget> focused = takeFocus ? QApplication::focusWidget() : nullptr;
    // The session owns the storage the pool work below reads: it must outlive a window deleted
    // meanwhile, which may have been its last owner.
    const std::shared_ptr<MainWindow::WorkspaceSession> session = window.Session();
    StorageService* storage = &window.SessionStorage();
    const QString workspace = window.WorkspaceId();
    // The load touches the tab only while the window still shows it in the same workspace.
    auto current = [self, workspace, ref]() -> MainWindow::WorkTab* {
        if (!self || self->IsClosed() || self->WorkspaceId() != workspace)
            return nullptr;
        return self->Owned(ref);
    };

    // Shared by the window's stop callback, the loading surface and the tab, so a stop from any of
    // them reaches the pool work through the same token.
    auto source = std::make_shared<std::stop_source>();
    std::stop_callback linked(window.WindowToken(), [source] { source->request_stop(); });
    const std::stop_token token = source->get_token();
    DocumentContentFor(*tab).Loading = true;
    tab->RefreshHeaderMark();
    DocumentContentFor(*tab).LoadCancellation = source;
    tab->Item->SetContent(OpenPipeline::LoadingSurface(source, LoadingText));
    // Whatever happens, a tab still shown ends its load.
    struct DeferredSettle
    {
        std::function<MainWindow::WorkTab*()> Current;
        std::shared_ptr<std::stop_source> Source;
        ~DeferredSettle()
        {
            // Runs on every way out, including early returns and the final rethrow. It looks the
            // tab up again, since the one the load began with may be gone.
            MainWindow::WorkTab* tab = Current();
            if (!tab)
                return;
            DocumentContentFor(*tab).Loading = false;
            tab->RefreshHeaderMark();
            // Cleared only while it is still this load's source, so that a source put there by
            // other work is kept.
            if (DocumentContent* content = DocumentContentOf(*tab); content && content->LoadCancellation == Source)
                content->LoadCancellation.reset();
        }
    } settle{current, source};

    // Declared outside the try block because the failure handling below prefers the path of the
    // resolved record.
    std::optional<SessionTab> resolved;
    std::exception_ptr failure;
    try {
        auto resolve = [&resolved, storage, saved, token] { resolved = storage->Sessions().ResolveCurrentDraft(saved, token); };
        co_await Platform::RunOnPool(resolve);
        // The pool work may finish normally although a stop was requested meanwhile; this check
        // keeps its result from being used.
        Platform::ThrowIfCancellationRequested(token);
        tab = current();
        if (!tab)
            co_return;
        // The resolved record is stored only if the tab still holds the one the load started from.
        // A record changed during the wait is not overwritten.
        if (tab->DeferredTab && *tab->DeferredTab == saved) {
            tab->DeferredTab = tab->WithCurrentPinState(*resolved);
            tab->RefreshHeaderMark();
        }
        const SessionTab& record = *resolved;
        // The order of the branches matters: a record with log state and a path opens as a log
        // even if it also names a draft, and a draft comes before the file it belongs to.
        if ((record.Log || record.LogOffset) && record.Path) {
            RestoreSavedLog(tab, *record.Path, record);
        } else if (record.DraftRef) {
            const std::optional<QString> draftPath = storage->Sessions().GetDraftPath(record);
            std::int64_t draftLength = 0;
            // The size decides only when the record does not say how the draft was shown, so the
            // stat is skipped in the other cases.
            if (draftPath && !record.DraftLogMode.has_value()) {
                const QString probe = *draftPath;
                auto measure = [&draftLength, probe] { draftLength = Platform::StatPath(probe).length; };
                co_await Platform::RunOnPool(measure);
                tab = current();
                if (!tab)
                    co_return;
            }
            // Pages are used for a draft recorded in log mode, for one with a saved offset, and
            // for one of unknown mode above the limit. A draft recorded with log mode false and no
            // offset opens as a whole text whatever its length.
            if (draftPath && (record.DraftLogMode.value_or(false) || record.DraftOffset ||
                              (!record.DraftLogMode.has_value() && draftLength > PagedDraftLimit))) {
                AttachPagedDraftEditor(tab, record, *draftPath, std::nullopt, false);
            } else {
                std::optional<QString> text;
                const bool unlimited = record.DraftLogMode.has_value() && !*record.DraftLogMode;
                auto read = [&text, storage, record, token, unlimited] {
                    text = storage->Sessions().LoadDraft(record, token, unlimited);
                };
                co_await Platform::RunOnPool(read);
                Platform::ThrowIfCancellationRequested(token);
                tab = current();
                if (!tab)
                    co_return;
                // A draft that yields no text is restored as an empty one.
                const QString content = text.value_or(QString());
                std::shared_ptr<Editor::OpenedFileText> holding;
                const std::optional<TextEncodingKind> readEncoding = SavedReadEncoding(record);
                // Without a stamp there is nothing to tell whether the file has changed since the
                // draft, so the comparison is skipped. What it needs is copied first, because the
                // tab must not be touched from the pool.
                if (record.Path && TabFile(*tab).Stamp) {
                    const QString path = *record.Path;
                    const FileStamp stamp = *TabFile(*tab).Stamp;
                    const Editor::EditorFileFormat format = TabFormat(*tab);
                    auto compare = [&holding, path, stamp, readEncoding, format, content, token] {
                        holding = DeferredFileHoldingDraft(path, stamp, readEncoding, format, content, token);
                    };
                    co_await Platform::RunOnPool(compare);
                    Platform::ThrowIfCancellationRequested(token);
                    tab = current();
                    if (!tab)
                        co_return;
                }
                if (holding) {
                    // The file is the draft: the tab comes back as the file, unmodified.
                    co_await tabs->Open().AttachOpenedEditorAsync(tab, holding, readEncoding, token);
                    tab = current();
                    if (!tab)
                        co_return;
                } else if (!(record.Path && tabs->Editors().TryShareFileEditor(tab, record.Encoding, content))) {
                    tabs->Editors().AttachEditor(tab, content);
                    // An empty draft counts as unsaved only when the tab has a file: emptying a
                    // file is a change to save, while an empty untitled tab has nothing to lose.
                    tab->Dirty = !content.isEmpty() || tab->Path.has_value();
                    DocumentContentFor(*tab).RestoredDirty = tab->Dirty;
                }
                if (!TabFile(*tab).Stamp && tab->Path) {
                    // A draft of the old edition carries that edition's stamp: when it still
                    // describes the file, the draft was made from the file as it is now.
                    std::optional<FileStamp> now;
                    std::optional<std::int64_t> created;
                    const QString path = *tab->Path;
                    auto check = [&now, &created, path, token] {
                        if (!Platform::StatPath(path).Exists())
                            return;
                        try {
                            now = FileStamp::Capture(path, token);
                            created = DeferredBirthTicks(path);
                        } catch (const Platform::Error& error) {
                            // A file that can't be read or opened leaves the stamp unconfirmed and
                            // the draft still opens. Other errors, cancellation among them, end
                            // the load.
                            if (error.Kind() != Platform::ErrorKind::InputOutput &&
                                error.Kind() != Platform::ErrorKind::AccessDenied)
                                throw;
                        }
                    };
                    if (record.LegacyStamp) {
                        co_await Platform::RunOnPool(check);
                        tab = current();
                        if (!tab)
                            co_return;
                        // On a match the freshly captured stamp is adopted, not the old one, as it
                        // also carries the content hash that later comparisons use.
                        if (now && LegacyStampMatches(*record.LegacyStamp, *now, created)) {
                            FileContent& file = DocumentContentFor(*tab).File;
                            file.Stamp = now;
                            file.DiskSnapshot.reset();
                        }
                    }
                }
                if (tab->Path) {
                    FileContent& file = DocumentContentFor(*tab).File;
                    // A tab that still has no stamp tells the user so through its status; a
                    // confirmed one has any earlier status cleared.
                    file.DiskStatus = file.Stamp ? std::nullopt : std::optional<QString>(LegacyDraftStatus);
                }
            }
        } else if (!record.Path) {
            // Neither a draft nor a path: the tab was an empty untitled one and comes back as
            // such.
            tabs->Editors().AttachEditor(tab, QString());
        } else {
            const QString path = *record.Path;
            const std::optional<TextEncodingKind> encoding = SavedReadEncoding(record);
            // The restore may have read this file already (or be reading it).
            std::shared_ptr<EarlyRead> early;
            // The early read is used only if it read the same path in the same encoding. Either
            // way the member is released here, so it serves one load at most.
            if (m_earlyRead && m_earlyRead->TabId == tab->Id) {
                if (m_earlyRead->Path == path && m_earlyRead->Encoding == encoding)
                    early = m_earlyRead;
                m_earlyRead.reset();
            }
            std::optional<std::stop_callback<std::function<void()>>> stopEarly;
            // Cancelling this load stops the early read too. The raw pointer holds because early
            // is declared first and therefore outlives the callback.
            if (early)
                stopEarly.emplace(token, std::function<void()>([raw = early.get()] { raw->Stop.request_stop(); }));
            // Another window showing the file in the encoding a read would give shares its
            // document.
            const std::optional<TextEncodingKind> shared = tabs->Open().ShareEncoding(path, encoding, tab);
            if (!(shared && tabs->Editors().TryShareFileEditor(tab, *shared, std::nullopt))) {
                Platform::FileInfo info;
                // After the early read: the file must still be the one it read.
                auto stat = [&info, path, early] {
                    // May block until the early read ends, which is why it runs inside the pool
                    // job.
                    if (early)
                        early->RunOrWait();
                    info = Platform::StatPath(path);
                };
                co_await Platform::RunOnPool(stat);
                tab = current();
                if (!tab)
                    co_return;
                // Thrown as a file-not-found error so that the handling below shows the path in
                // the retry view.
                if (!info.Exists())
                    Platform::ThrowError(Platform::ErrorKind::FileNotFound, MissingFilePrefix + path);
                // Too long for one editor: the file opens page by page, with its pages editable.
                if (info.length > PagedFileLimit) {
                    Logs::LogTabState state;
                    state.Encoding = encoding;
                    state.WordWrap = window.WordWrap();
                    state.AutoRefresh = TabFollowsDisk(*tab);
                    state.EditPages = true;
                    tabs->Logs().AttachLog(tab, path, encoding, state, std::nullopt, std::nullopt, false, nullptr);
                } else {
                    Platform::ThrowIfCancellationRequested(token);
                    std::shared_ptr<Editor::OpenedFileText> opened = early ? early->TextFor(info) : nullptr;
                    // No early read, a failed one, or a file changed since then: the text is read
                    // now.
                    if (!opened) {
                        opened = std::make_shared<Editor::OpenedFileText>();
                        auto read = [opened, path, encoding, token] {
                            *opened = Editor::OpenedFileText::Read(path, encoding, token);
                        };
                        co_await Platform::RunOnPool(read);
                    }
                    Platform::ThrowIfCancellationRequested(token);
                    tab = current();
                    if (!tab)
                        co_return;
                    co_await tabs->Open().AttachOpenedEditorAsync(tab, opened, encoding, token);
                }
            }
        }
        tab = current();
        if (!tab)
            co_return;
        // Needs the attached editor, so it comes after the branches; for tabs shown as a log it
        // returns at once.
        RestoreEditorView(tab, record);
        // Cleared last. If anything above throws, the record is still there and the retry button
        // can start the load again.
        tab->DeferredTab.reset();
        tab->RefreshHeaderMark();
        window.UpdateTab(tab);
        if (takeFocus && tab->Editor)
            window.QueueEditorFocus(tab, focused.data());
    } catch (...) {
        failure = std::current_exception();
    }
    // A tab closed or moved while it loaded ends its load without a word.
    tab = current();
    if (!failure || !tab)
        co_return;
    if (!DeferredIsCancellation(failure)) {
        // A failure before the record was resolved leaves only the saved one to take the path
        // from.
        const std::optional<QString> path = resolved ? resolved->Path : saved.Path;
        std::optional<QString> status;
        // Only a missing file gets a text here; for other failures the view holds the button
        // alone, and the error reaches the caller through the rethrow.
        if (path && DeferredIsMissingFile(failure)) {
            status = MissingFilePrefix + *path;
            DocumentContentFor(*tab).File.DiskStatus = status;
        }
        tab->Item->SetContent(RetryContent(tab, status));
        window.UpdateTab(tab);
    }
    // Leaving by this exception also runs the settle object, which ends the loading state; without
    // that the retry would be refused as a load still in progress.
    std::rethrow_exception(failure);
}

// Puts the saved selection, caret and scroll position into the freshly attached editor. The text
// may be shorter than when the record was made, so positions are fitted to the present document.
void DeferredTabs::RestoreEditorView(MainWindow::WorkTab* tab, const SessionTab& saved)
{
    if (!tab->Editor || !tab->Editor->Document())
        return;
    TextEdit::TextDocument& document = *tab->Editor->Document();
    const int length = document.TextLength();
    RestoredSelection selection;
    // Offsets counted in UTF-8 can't be used as they are and are converted against the document's
    // text; the others need only the limits below.
    if (saved.SelectionUsesUtf8) {
        selection = RestoreSelection(saved, document.Text());
    } else {
        // The start is clamped first, so the room left for the length is never negative. In a text
        // of 10 characters, a start of 8 with a length of 5 becomes 8 with a length of 2.
        selection.Start = std::clamp<qsizetype>(saved.SelectionStart, 0, length);
        selection.Length = std::clamp<qsizetype>(saved.SelectionLength, 0, length - selection.Start);
        selection.CaretAtStart = saved.Reversed;
    }
    const int start = int(selection.Start);
    const int end = int(selection.Start + selection.Length);
    TextEdit::TextArea& area = *tab->Editor->TextArea();
    // A reversed selection is created from its end to its start, so that extending it goes on from
    // the side where the caret was.
    if (selection.Length > 0)
        area.SetSelection(saved.Reversed ? TextEdit::Selection::Create(area, end, start)
                                         : TextEdit::Selection::Create(area, start, end));
    else
        area.ClearSelection();
    // With an empty selection start and end are equal, so the choice matters only when something
    // is selected.
    area.Caret().SetOffset(saved.Reversed ? start : end);
    QPointer<TextEdit::TextEditor> editor(tab->Editor);
    const QPointF offset(saved.ScrollX, saved.ScrollY);
    // Scrolling waits for the next turn of the event loop, after the current work on the tab is
    // done. The editor may be deleted before then, hence the guarded pointer and the timer's
    // context.
    QTimer::singleShot(0, editor, [editor, offset] {
        if (editor)
            editor->ScrollViewer()->SetOffset(offset);
    });
}

// Reopens a log tab from its full saved state, or, when the record has only an offset, from a
// state built out of that offset, the record's encoding and the window's word wrap.
void DeferredTabs::RestoreSavedLog(MainWindow::WorkTab* tab, const QString& path, const SessionTab& saved)
{
    MainWindow& window = m_owner.Window();
    Logs::LogTabState state;
    if (saved.Log) {
        state = *saved.Log;
    } else {
        state.Encoding = saved.Encoding;
        state.Offset = saved.LogOffset.value_or(0);
        state.WordWrap = window.WordWrap();
    }
    DocumentContentFor(*tab).File.AutoDetectEncoding = SavedAutoDetectEncoding(saved);
    const std::optional<TextEncodingKind> encoding = SavedLogReadEncoding(saved);
    // The state must name the same encoding as the one passed to AttachLog, even if the saved
    // state held another.
    if (encoding != state.Encoding)
        state.Encoding = encoding;
    DocumentTabs::Of(window)->Logs().AttachLog(tab, path, encoding, state, std::nullopt, std::nullopt, false, nullptr);
}

// Shows a stored draft page by page, reading the draft file itself and not the document it belongs
// to. The title therefore comes from the record: the document's file name, else the untitled name,
// else a general word.
void DeferredTabs::AttachPagedDraftEditor(MainWindow::WorkTab* tab, const SessionTab& saved, const QString& draftPath,
                                          std::optional<std::int64_t> caret, bool focus)
{
    MainWindow& window = m_owner.Window();
    QString title = QStringLiteral("Черновик");
    if (saved.Path)
        title = QFileInfo(*saved.Path).fileName();
    else if (saved.UntitledName)
        title = *saved.UntitledName;
    Logs::LogTabState state;
    // The draft file is read as UTF-8 here, whatever encoding the document itself has.
    state.Encoding = TextEncodingKind::Utf8;
    state.Offset = saved.DraftOffset.value_or(0);
    state.WordWrap = window.WordWrap();
    // Pages can be edited unless the draft was recorded in log mode; a record that doesn't say
    // counts as editable.
    state.EditPages = !saved.DraftLogMode.value_or(false);
    // The view reopens the edit over its page; the tab's record forgets it, so that a later
    // save of a page never brings it back.
    state.PageEdit = saved.DraftPageEdit;
    // The saved line count is passed on only together with a saved offset; otherwise the view gets
    // none.
    const std::optional<std::int64_t> lineCount = saved.DraftOffset ? saved.LineCount : std::nullopt;
    LogMode& logs = DocumentTabs::Of(window)->Logs();
    logs.AttachLog(tab, draftPath, TextEncodingKind::Utf8, state, title, lineCount, false, nullptr);
    // The page edit is removed from a copy, so the caller's record stays whole. This follows
    // AttachLog, which has already received the edit through the state.
    DocumentContentFor(*tab).Log.PagedDraft = tab->WithCurrentPinState(Platform::With(saved, [](SessionTab& t) { t.DraftPageEdit.reset(); }));
    window.UpdateTab(tab);
    if (caret || focus)
        RestorePagedEditorCaret(tab, caret, focus);
    // A saved page of the draft becomes the tab's draft.
    logs.InstallDraftPageSaver(tab);
}

// Passes the request on to the open pipeline, and does nothing for a window without document tabs.
void DeferredTabs::RestorePagedEditorCaret(MainWindow::WorkTab* tab, std::optional<std::int64_t> caret, bool focus)
{
    if (DocumentTabs* tabs = DocumentTabs::Of(m_owner.Window()))
        tabs->Open().RestorePagedEditorCaret(tab, caret, focus);
}

} // namespace Velkaris::Demo
