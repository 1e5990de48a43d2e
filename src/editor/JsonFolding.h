#pragma once

// Folds for every multi-line object and array of a JSON document. A short quiet time after
// the last change the document's text is read from a snapshot and its regions computed on
// the pool; the control's folding manager then takes them over, keeping every fold that
// still starts where a region starts (with its folded state), so a collapsed object stays
// collapsed while its inside is edited. A newer Schedule cancels the older run, which ends
// quietly; a run that fails leaves the previous folds in place.

#include "editor/engine/JsonSyntax.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace Velkaris::TextEdit {
class FoldingManager;
class FoldingSection;
class TextEditor;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

class JsonColorizer;

class JsonFolding
{
public:
    static constexpr std::chrono::milliseconds DefaultDelay{200};
    // What computes the regions on the pool (tests put a failing one in).
    using RangeComputer = std::function<std::vector<JsonFoldRange>(QStringView, const std::stop_token&)>;

    JsonFolding(TextEdit::TextEditor& editor, JsonColorizer& colorizer);
    ~JsonFolding();
    JsonFolding(const JsonFolding&) = delete;
    JsonFolding& operator=(const JsonFolding&) = delete;

    void SetDelay(std::chrono::milliseconds delay) noexcept { m_delay = delay; }
    void SetRangeComputer(RangeComputer computer) { m_computer = std::move(computer); }

    // Cancels the pending run; then, while colouring is on, the document has more than one
    // line and the path is not JSON Lines, starts a new one (true). Otherwise the folds go.
    bool Schedule(const std::optional<QString>& path);
    // Whether a run is waiting or computing.
    bool Pending() const noexcept { return m_pending != nullptr; }

    // The outermost collapsed fold that hides the offset, or null.
    static std::shared_ptr<TextEdit::FoldingSection> FindCollapsed(const TextEdit::FoldingManager* manager, int offset);
    // Unfolds every collapsed fold that hides the offset.
    void Reveal(int offset);
    std::shared_ptr<TextEdit::FoldingManager> Manager() const noexcept { return m_manager; }
    void RemoveManager();
    void Dispose();

private:
    struct Run;
    static void Start(std::shared_ptr<Run> run);
    void Apply(const std::vector<JsonFoldRange>& ranges);

    QPointer<TextEdit::TextEditor> m_editor;
    JsonColorizer& m_colorizer;
    std::shared_ptr<TextEdit::FoldingManager> m_manager;
    std::shared_ptr<std::stop_source> m_pending;
    std::shared_ptr<JsonFolding*> m_self; // runs reach the object through it; null once gone
    std::chrono::milliseconds m_delay = DefaultDelay;
    RangeComputer m_computer;
};

} // namespace Velkaris::Demo::Editor
