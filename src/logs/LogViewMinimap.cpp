// The log view's side of the minimap: line-width samples read on the pool, the viewport band
// kept current with every page and scroll, and navigation to the place the strip was
// clicked or dragged to.

#include "logs/LogView.h"

#include "logs/LogMinimap.h"
#include "platform/Errors.h"
#include "platform/Pool.h"
#include "textedit/TextEditor.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace Velkaris::Demo::Logs {

namespace {

const QString MinimapFailedPrefix = QStringLiteral("Миникарта не обновлена. ");
const QString MinimapNavigationFailedPrefix = QStringLiteral("Переход по миникарте остановлен. ");

} // namespace

// BeginRead admits or refuses the read, and each one it admits has to be closed with EndRead in
// MinimapSamplesAsync.
void LogView::LoadMinimapSamples()
{
    if (m_closed || !m_minimapFeed.BeginRead())
        return;
    Launch(MinimapSamplesAsync());
}

QCoro::Task<> LogView::MinimapSamplesAsync()
{
    const FileOffset end = FileOffset::AtLength(FileLength());
    // An empty file needs no trip to the pool: the strip is cleared, and EndRead is still called
    // to match the BeginRead of the caller.
    if (end <= FileOffset()) {
        m_ui.Minimap->SetSamples({});
        m_minimapFeed.EndRead(true);
        co_return;
    }
    QPointer<LogView> self(this);
    // The shared pointer keeps the open file alive for the pool task even if the model moves to
    // another file meanwhile.
    const std::shared_ptr<OpenFile> file = m_model->File();
    const std::int64_t generation = m_model->Generation();
    const FileOffset hidden = m_model->HiddenStart();
    const std::stop_token token = m_lifetimeCancel.get_token();
    std::vector<int> samples;
    std::exception_ptr failure;
    auto read = [file, hidden, end, token, &samples] {
        samples = file->Reader.ReadMinimapWidths(hidden, end, token);
    };
    try {
        co_await Platform::RunOnPool(read);
    } catch (...) {
        // The exception is stored instead of handled here so that success and failure both pass
        // through the EndRead call at the end.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Samples fit the strip only if the file generation and the hidden start are those the read
    // began with; otherwise they are discarded, and EndRead is told so.
    const bool current = !m_closed && m_model->Generation() == generation && m_model->HiddenStart() == hidden;
    if (failure && !m_closed) {
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            if (error.Kind() != Platform::ErrorKind::Cancelled)
                SetStatus(MinimapFailedPrefix + error.Message());
        } catch (const std::exception& error) {
            SetStatus(MinimapFailedPrefix + QString::fromUtf8(error.what()));
        }
    } else if (!failure && current) {
        m_ui.Minimap->SetSamples(std::move(samples));
    }
    // When EndRead answers true, a further read starts from the event loop, after this coroutine
    // has finished. The timer is bound to the view, so it does not fire once the view is
    // destroyed.
    if (m_minimapFeed.EndRead(current) && !m_closed)
        QTimer::singleShot(0, this, [this] { LoadMinimapSamples(); });
}

// Sets the range of the strip first and the visible band second, as both relate to the same file
// end. The range is set even when no page is loaded yet.
void LogView::UpdateMinimapViewport()
{
    if (m_closed || m_ui.Minimap == nullptr)
        return;
    std::int64_t end = m_proof.Stamp().Length;
    // The page may have seen a longer file than the last stamp: with a stamp of 10000 and a page
    // read at length 12000, the strip ends at 12000.
    if (m_paging.CurrentPage())
        end = std::max(end, m_paging.CurrentPage()->FileLength.Value);
    m_ui.Minimap->SetSearchRange(m_model->HiddenStart().Value, end);
    // The filtered text marks the part of the file its page covers.
    if (m_levelFilter->Shown()) {
        // Returning here keeps the scroll position of the covered page text from replacing the
        // band of the filtered page.
        UpdateFilteredMinimap();
        return;
    }
    if (!m_paging.CurrentPage())
        return;
    const TextEdit::ScrollViewer* viewer = m_ui.LogText->ScrollViewer();
    // The band combines the page's place in the file, in bytes, with the scroll offset, viewport
    // and extent of its text, so it has to be computed again after a page load as well as after a
    // scroll.
    const auto [start, finish] = LogMinimapFeed::ViewportBand(*m_paging.CurrentPage(), m_model->HiddenStart(), FileOffset(end),
                                                              viewer->Offset().y(), viewer->Viewport().height(),
                                                              viewer->Extent().height());
    m_ui.Minimap->UpdateViewport(start, finish);
}

// Turns a position on the strip, 0 to 1, into an aligned file offset on the pool and loads the
// page there. While a drag sends many of these, the request number lets the latest one win.
QCoro::Task<> LogView::NavigateMinimapToRatioAsync(double ratio)
{
    if (m_closed)
        co_return;
    // Taken before the busy test, so that an older lookup still on the pool becomes outdated even
    // if this request is deferred.
    const std::int64_t request = m_paging.BeginNavigation();
    ratio = std::clamp(ratio, 0.0, 1.0);
    // With a pending edit the request ends here, before following the end is switched off or a
    // place is deferred.
    if (HasPendingEdit())
        co_return;
    StopFollowingEnd();
    if (m_paging.Busy()) {
        // LoadAsync takes this place up when the running load ends. The ratio is kept and not an
        // offset, so the place is looked up afresh in the file as it is then.
        m_navigation.DeferMinimapPlace(ratio);
        co_return;
    }
    QPointer<LogView> self(this);
    const std::shared_ptr<OpenFile> file = m_model->File();
    const FileOffset hidden = m_model->HiddenStart();
    const std::stop_token token = m_lifetimeCancel.get_token();
    FileOffset aligned;
    std::exception_ptr failure;
    auto find = [file, hidden, ratio, token, &aligned] {
        aligned = LogNavigation::FindMinimapPlace(file->Reader, hidden, ratio, token);
    };
    try {
        co_await Platform::RunOnPool(find);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_closed || !m_paging.IsLatestNavigation(request) || m_model->File() != file)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Platform::Error& error) {
            if (error.Kind() != Platform::ErrorKind::Cancelled)
                SetStatus(MinimapNavigationFailedPrefix + error.Message());
        } catch (const std::exception& error) {
            SetStatus(MinimapNavigationFailedPrefix + QString::fromUtf8(error.what()));
        }
        co_return;
    }
    // Another load can have begun while the lookup ran. LoadPageAsync would drop this request
    // without a word, so it is deferred again.
    if (m_paging.Busy()) {
        m_navigation.DeferMinimapPlace(ratio);
        co_return;
    }
    // The lookup used the hidden start from before the await; the current one is applied as the
    // lower bound.
    co_await LoadPageAsync(std::max(aligned, m_model->HiddenStart()), true, PagePosition::Top, PageByteBudget);
}

} // namespace Velkaris::Demo::Logs
