// Following the file: the tail tick, the reopen of a replaced file, the console source's end,
// and the proof that lets a saved position be used again only for the same, unchanged file.

#include "logs/LogView.h"

#include "editor/DragAutoScroll.h"
#include "logs/LogViewFile.h"
#include "logs/engine/LogFileIdentities.h"
#include "logs/engine/LogLineIndex.h"
#include "platform/Errors.h"
#include "textedit/Caret.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace Velkaris::Demo::Logs {

namespace {

const QString TailReplacedStatus =
    QStringLiteral("Файл был заменён, очищен или перезаписан. Позиция и индекс сброшены.");
const QString TailHandedOverStatus =
    QStringLiteral("Файл обновлён с диска. Локальные правки перенесены в отдельную вкладку-черновик.");
const QString TailCheckFailedPrefix = QStringLiteral("Не удалось проверить лог. ");

// Errors of reading the stamp or reopening the file: shown, and the next tick tries again. A
// path that is no longer a regular file (a FIFO or a folder put in the log's place) is one.
bool TailReportedError(const Platform::Error& error)
{
    return error.IsInputOutput() || error.Kind() == Platform::ErrorKind::AccessDenied
        || error.Kind() == Platform::ErrorKind::InvalidOperation;
}

// A time as the profile keeps it, truncated to 100 ns whatever wrote it.
LogSystemTime TailTruncated(LogSystemTime time)
{
    time.NanosSinceEpoch = time.NanosSinceEpoch / 100 * 100;
    return time;
}

} // namespace

void LogView::SetAutoRefresh(bool on)
{
    if (m_isDraftCopy || m_closed)
        return;
    // An ended console cannot be followed again.
    if (on && m_consoleDisconnectMessage)
        return;
    m_autoRefresh = on;
    if (on) {
        m_tailTimer->start(TailIntervalMs);
        Launch(OnRefreshTimerTick());
    } else {
        m_tailTimer->stop();
    }
    RefreshButtons();
}

QCoro::Task<> LogView::OnRefreshTimerTick()
{
    // A tick spans awaits; a second one while it runs would read the same change twice.
    if (m_tickRunning)
        co_return;
    m_tickRunning = true;
    QPointer<LogView> self(this);
    std::exception_ptr unexpected;
    try {
        co_await TickAsync();
    } catch (const Platform::Error& error) {
        if (self && !m_closed && TailReportedError(error))
            SetStatus(TailCheckFailedPrefix + error.Message());
        else
            unexpected = std::current_exception();
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (!self)
        co_return;
    m_tickRunning = false;
    Q_EMIT TickEnded();
    if (unexpected)
        std::rethrow_exception(unexpected);
}

QCoro::Task<> LogView::TickAsync()
{
    // Skipped ticks are not queued: the next tick sees whatever changed meanwhile.
    // A page save replaces the file itself: its own change is not one to follow.
    if (m_closed || m_busy || m_pageSaveTask || !m_autoRefresh)
        co_return;
    if (m_logAutoScroll && m_logAutoScroll->IsDragging())
        co_return;
    if (m_pageEditOpen && !m_pageDraftKeeper)
        co_return;
    QPointer<LogView> self(this);

    const FileStamp now = ReadFileStamp(m_path, m_file->Fd.Get());
    if (now == m_fileStamp) {
        CompleteConsoleRefresh();
        co_return;
    }

    bool appended = false;
    if (now.Length > m_fileStamp.Length && now.Identity == m_fileStamp.Identity && m_observedDigest) {
        const std::optional<QByteArray> prefix = TryReadObservedDigest(m_fileStamp.Length);
        appended = prefix && *prefix == *m_observedDigest;
    }
    if (!appended)
        ResetFileHandle();

    const bool editLoaded = m_editPages || m_pageEditOpen;
    bool handedOver = false;
    ExitPageEditForExternalRefresh(handedOver);

    if (!appended) {
        SetStatus(TailReplacedStatus);
        co_await LoadPageAsync(0, false, FollowingEnd() ? PagePosition::FollowEnd : PagePosition::Top, PageByteBudget);
        if (!self)
            co_return;
    } else {
        m_fileStamp = now;
        m_totalLineCount.reset();
        RefreshBookmarkProof();
        RefreshLineCount();
        // A reader further up the file is left where they are; the last page grows.
        const bool following = FollowingEnd();
        if (following || !m_currentPage || !m_currentPage->HasMore || editLoaded) {
            const std::int64_t from = m_currentPage ? m_currentPage->StartOffset.Value : m_hiddenOffset;
            co_await LoadPageAsync(from, false, following ? PagePosition::FollowEnd : PagePosition::KeepScroll,
                                   PageByteBudget);
            if (!self)
                co_return;
        }
    }
    if (m_closed)
        co_return;
    ApplyLargeLogIndexOptInPolicy();
    StartIndexIfNeeded();
    // The filtered text follows: appended lines join its last page; another file starts it
    // again from the top.
    if (FilteredViewportShown()) {
        if (appended)
            co_await RefreshAppendedFilterAsync();
        else
            co_await ReloadFilteredFromStartAsync();
        if (!self || m_closed)
            co_return;
    }
    // The file changed: the strip samples it again.
    LoadMinimapSamples();
    UpdateMinimapViewport();
    if (handedOver)
        SetStatus(TailHandedOverStatus);
}

void LogView::ResetFileHandle()
{
    // A failure here leaves the old file and reader in use.
    Platform::UniqueFd fd = LogDataReader::Open(m_path);
    const TextEncodingKind kind = LogDataReader::DetectEncoding(fd.Get(), m_encoding);

    ++m_fileGeneration;
    m_indexCancel.request_stop();
    m_file = std::make_shared<OpenFile>(std::move(fd), kind);
    m_kind = kind;
    m_fileStamp = ReadFileStamp(m_path, m_file->Fd.Get());
    RefreshBookmarkProof();

    m_pageHistory.clear();
    m_hiddenOffset = 0;
    // Hits of the old file can never be opened again.
    ClearSearchResults();
    SetWorkspaceSearchMatch(std::nullopt, 0);
    // A pass of the old file still running is dropped by the generation when it ends.
    m_lineIndex->Reset();
    m_totalLineCount.reset();
    RefreshLineCount();
    m_logText->TextArea()->Caret().SetOffset(0);
}

std::optional<QByteArray> LogView::TryReadObservedDigest(std::int64_t length) const
{
    if (!m_file)
        return std::nullopt;
    try {
        return m_file->Reader.ComputeBookmarkDigest(ByteCount(length));
    } catch (const Platform::Error& error) {
        if (error.IsInputOutput() || error.Kind() == Platform::ErrorKind::ArgumentOutOfRange)
            return std::nullopt;
        throw;
    }
}

void LogView::ReportConsoleDisconnected(const QString& message)
{
    if (m_closed)
        return;
    m_consoleDisconnectMessage = message;
    RefreshButtons();
    if (!m_autoRefresh)
        SetStatus(message);
}

void LogView::CompleteConsoleRefresh()
{
    if (!m_consoleDisconnectMessage || m_closed)
        return;
    const QString message = *m_consoleDisconnectMessage;
    m_autoRefresh = false;
    m_tailTimer->stop();
    RefreshButtons();
    SetStatus(message);
}

void LogView::RefreshBookmarkProof()
{
    m_observedDigest = TryReadObservedDigest(m_fileStamp.Length);
    m_fileIdentity.reset();
    std::optional<LogSystemTime> modified;
    if (m_file) {
        try {
            m_fileIdentity = LogFileIdentities::Read(m_file->Fd.Get());
            modified = LogFileIdentities::LastWriteTime(m_file->Fd.Get());
        } catch (const Platform::Error& error) {
            if (!error.IsInputOutput())
                throw;
        }
    }
    m_fingerprint.reset();
    if (m_observedDigest) {
        LogFingerprint fingerprint;
        fingerprint.Modified = modified.value_or(LogSystemTime{});
        std::vector<std::int32_t> digest;
        digest.reserve(std::size_t(m_observedDigest->size()));
        for (const char byte : *m_observedDigest)
            digest.push_back(std::int32_t(std::uint8_t(byte)));
        fingerprint.Digest = std::move(digest);
        m_fingerprint = fingerprint;
    }
}

bool LogView::IdentityEquals(const LogFileIdentity& a, const LogFileIdentity& b)
{
    static const std::vector<std::int32_t> empty;
    const std::vector<std::int32_t>& left = a.Id.HasValue() ? *a.Id : empty;
    const std::vector<std::int32_t>& right = b.Id.HasValue() ? *b.Id : empty;
    return a.Volume == b.Volume && left == right;
}

bool LogView::CanRestoreBookmark(const std::optional<LogTabState>& saved) const
{
    if (!saved)
        return true;
    // At the start there is nothing to prove: any file has one.
    const bool atStart = saved->Offset == 0 && saved->HiddenOffset == 0;
    if (atStart)
        return true;
    if (!saved->Identity)
        return false;
    if (saved->Size < 0 || !m_file)
        return false;
    std::optional<LogFileIdentity> identity;
    std::optional<LogSystemTime> modified;
    std::int64_t length = 0;
    try {
        identity = LogFileIdentities::Read(m_file->Fd.Get());
        modified = LogFileIdentities::LastWriteTime(m_file->Fd.Get());
        length = m_file->Reader.Length().Value;
    } catch (const Platform::Error& error) {
        if (!error.IsInputOutput())
            throw;
        return false;
    }
    if (!identity || !IdentityEquals(*identity, *saved->Identity))
        return false;
    if (length < saved->Size)
        return false;
    if (!saved->Fingerprint)
        return false;
    const LogSystemTime savedModified = TailTruncated(saved->Fingerprint->Modified);
    const bool savedHasTime = savedModified.SecsSinceEpoch != 0 || savedModified.NanosSinceEpoch != 0;
    // A file that only grew may carry a new time; one of the same length may not.
    if (length == saved->Size && savedHasTime && modified && !(TailTruncated(*modified) == savedModified))
        return false;
    const std::optional<QByteArray> digest = TryReadObservedDigest(saved->Size);
    if (!digest || !saved->Fingerprint->Digest.HasValue())
        return false;
    const std::vector<std::int32_t>& expected = *saved->Fingerprint->Digest;
    if (expected.size() != std::size_t(digest->size()))
        return false;
    for (qsizetype i = 0; i < digest->size(); ++i)
        if (expected[std::size_t(i)] != std::int32_t(std::uint8_t(digest->at(i))))
            return false;
    return true;
}

} // namespace Velkaris::Demo::Logs
