/*
 * Keeps an editor's folds in step with its JSON text. Schedule stops the run in progress and
 * starts another, which waits out a delay, takes a snapshot, computes the ranges on the pool and
 * hands them to Apply. The stop source in m_pending marks the current run, and a run reaches the
 * JsonFolding object only through m_self, which is emptied on destruction, so a run can end after
 * its owner. Folds need an installed manager: Apply installs it when there are ranges, and the
 * conditions that rule out folding remove it.
 */
#include "editor/JsonFolding.h"

#include "editor/JsonColorizer.h"
#include "editor/engine/TextOperationsJson.h"
#include "platform/Errors.h"
#include "platform/Pool.h"
#include "textedit/FoldingManager.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QCoroTask>
#include <QCoroTimer>

namespace Velkaris::Demo::Editor {

struct JsonFolding::Run
{
    std::weak_ptr<JsonFolding*> Owner;
    std::shared_ptr<std::stop_source> Source;
    std::chrono::milliseconds Delay;
    RangeComputer Computer;
};

JsonFolding::JsonFolding(TextEdit::TextEditor& editor, JsonColorizer& colorizer)
    : m_editor(&editor), m_colorizer(colorizer), m_self(std::make_shared<JsonFolding*>(this))
{
    m_computer = [](QStringView text, const std::stop_token& token) { return JsonFoldRanges::Create(text, token); };
}

JsonFolding::~JsonFolding()
{
    Dispose();
    *m_self = nullptr;
}

// False means that no run was started and the folds were removed; true means only that a run is
// under way, and the old folds stay until it succeeds.
bool JsonFolding::Schedule(const std::optional<QString>& path)
{
    if (m_pending) {
        m_pending->request_stop();
        m_pending.reset();
    }
    TextEdit::TextDocument* document = m_editor ? m_editor->Document() : nullptr;
    if (!m_colorizer.Enabled() || !document || document->LineCount() <= 1 ||
        (path && TextOperations::IsJsonLinesPath(*path))) {
        RemoveManager();
        return false;
    }
    auto run = std::make_shared<Run>();
    run->Owner = m_self;
    run->Source = std::make_shared<std::stop_source>();
    run->Delay = m_delay;
    run->Computer = m_computer;
    m_pending = run->Source;
    Start(std::move(run));
    return true;
}

// The coroutine takes the run as a parameter instead of capturing it, because a parameter lives in
// the coroutine's frame, while captures would go with the temporary lambda after the first
// suspension.
void JsonFolding::Start(std::shared_ptr<Run> run)
{
    // Nobody awaits a run: everything it may throw ends here, so a failure keeps the folds.
    [](std::shared_ptr<Run> self) -> QCoro::Task<> {
        const std::stop_token token = self->Source->get_token();
        auto owner = [self]() -> JsonFolding* {
            const std::shared_ptr<JsonFolding*> alive = self->Owner.lock();
            return alive ? *alive : nullptr;
        };
        auto finish = [&owner, &self] {
            // A stopped run may finish after its successor has started; comparing sources keeps it
            // from clearing the newer run's entry.
            if (JsonFolding* folding = owner(); folding && folding->m_pending == self->Source)
                folding->m_pending.reset();
        };
        try {
            // Another Schedule within the delay stops this run before it does any work, so a burst
            // of edits costs one computation.
            co_await QCoro::sleepFor(self->Delay);
            JsonFolding* folding = owner();
            if (token.stop_requested() || !folding || !folding->m_editor || !folding->m_editor->Document()) {
                finish();
                co_return;
            }
            // The pool reads an immutable snapshot; typing goes on meanwhile.
            TextEdit::TextSnapshot snapshot = folding->m_editor->Document()->CreateSnapshot();
            std::vector<JsonFoldRange> ranges;
            RangeComputer computer = self->Computer;
            auto compute = [&snapshot, &ranges, &computer, token] {
                const QString text = snapshot.Text();
                Platform::ThrowIfCancellationRequested(token);
                ranges = computer(text, token);
            };
            co_await Platform::RunOnPool(compute);
            // The object may have been destroyed during the wait, so the pointer fetched earlier
            // cannot be used again.
            folding = owner();
            if (token.stop_requested() || !folding) {
                finish();
                co_return;
            }
            folding->Apply(ranges);
        } catch (...) {
            // A cancelled run ends quietly; any other failure leaves the previous folds.
        }
        finish();
    }(std::move(run));
}

void JsonFolding::Apply(const std::vector<JsonFoldRange>& ranges)
{
    if (!m_editor || !m_editor->Document())
        return;
    if (ranges.empty()) {
        RemoveManager();
        return;
    }
    // The snapshot may be older than the text by nothing at all here (the run was not
    // cancelled, so no edit came since), but a range beyond the text is dropped anyway.
    const int length = m_editor->Document()->TextLength();
    std::vector<TextEdit::NewFolding> foldings;
    foldings.reserve(ranges.size());
    for (const JsonFoldRange& range : ranges)
        if (range.End <= length)
            foldings.push_back(TextEdit::NewFolding{range.Start, range.End, range.Name()});
    if (!m_manager || m_manager->Document() != m_editor->Document())
        m_manager = TextEdit::FoldingManager::Install(*m_editor->TextArea());
    m_manager->UpdateFoldings(foldings, -1);
}

// Returns the outermost collapsed fold: with 10 to 50 and 20 to 30 both collapsed, offset 25 gives
// the first. A fold that ends at the offset does not hide it, so offset 50 gives none.
std::shared_ptr<TextEdit::FoldingSection> JsonFolding::FindCollapsed(const TextEdit::FoldingManager* manager, int offset)
{
    if (!manager)
        return nullptr;
    std::shared_ptr<TextEdit::FoldingSection> found;
    for (const auto& section : manager->GetFoldingsContaining(offset))
        if (section->IsFolded() && section->EndOffset() > offset && (!found || section->StartOffset() < found->StartOffset()))
            found = section;
    return found;
}

void JsonFolding::Reveal(int offset)
{
    if (!m_manager)
        return;
    // Nested folds are all opened, as one left collapsed would still hide the offset.
    for (const auto& section : m_manager->GetFoldingsContaining(offset))
        if (section->IsFolded() && section->EndOffset() > offset)
            section->SetIsFolded(false);
}

void JsonFolding::RemoveManager()
{
    if (!m_manager)
        return;
    std::shared_ptr<TextEdit::FoldingManager> manager = std::move(m_manager);
    TextEdit::FoldingManager::Uninstall(manager);
}

void JsonFolding::Dispose()
{
    if (m_pending) {
        m_pending->request_stop();
        m_pending.reset();
    }
    RemoveManager();
}

} // namespace Velkaris::Demo::Editor
