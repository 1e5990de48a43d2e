// Shows a text file in an editor with the program's layers: the gliding caret, the
// outlined selection and the search highlights under it, the document minimap beside the
// text and, for a JSON file, its colouring, folds and bracket completion. Nothing is saved.
//
//   velkaris_example_editorlayers FILE [--search PATTERN] [--current N] [--select START,END]
//       [--carets A1:C1,A2:C2,...] [--fold N] [--error OFFSET] [--dark] [--size WxH]
//       [--screenshot OUT.png [--wait MS]]
//
// --search highlights the matches of a regular expression, the N-th (from 1, default 1) as
// the current match, and marks them all on the minimap; --select selects a range of
// offsets; --carets sets several carets (anchor:caret offsets, the last one primary);
// --fold collapses the N-th fold (from 1) once the folds are there; --error underlines a
// JSON error at an offset; --dark takes the program's dark theme colours instead of light
// ones. With --screenshot the window is drawn once (after MS milliseconds with --wait, 400
// without), saved as PNG and the program exits.

#include "editor/DocumentAddOns.h"
#include "editor/DocumentMinimap.h"
#include "editor/EditorCaret.h"
#include "editor/JsonErrorMarker.h"
#include "editor/JsonFolding.h"
#include "editor/MultiCaretEditing.h"
#include "editor/SearchHighlights.h"
#include "editor/SelectionLayer.h"
#include "editor/engine/TextMatcher.h"
#include "editor/engine/TextSearch.h"
#include "textedit/Caret.h"
#include "textedit/FoldingManager.h"
#include "textedit/FoldingSection.h"
#include "textedit/Selection.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"
#include "ui/FocusTheme.h"

#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <stop_token>

using namespace Velkaris::TextEdit;
namespace Editor = Velkaris::Demo::Editor;
using Velkaris::Demo::FocusTheme;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s FILE [--search PATTERN] [--current N] [--select START,END] [--carets A:C,...] "
                             "[--dark] [--size WxH] [--screenshot OUT.png [--wait MS]]\n", argv[0]);
        return 2;
    }
    QString pattern, screenshot;
    int current = 1, wait = 400, fold = 0, error = -1;
    QList<int> select;
    std::vector<Editor::CaretRange> carets;
    bool dark = false;
    QSize size(760, 420);
    for (int i = 2; i < args.size(); ++i) {
        const bool more = i + 1 < args.size();
        if (args[i] == u"--search" && more)
            pattern = args[++i];
        else if (args[i] == u"--current" && more)
            current = std::max(1, args[++i].toInt());
        else if (args[i] == u"--select" && more) {
            for (const QString& part : args[++i].split(u','))
                select << part.toInt();
        } else if (args[i] == u"--carets" && more) {
            for (const QString& pair : args[++i].split(u',')) {
                const QStringList ends = pair.split(u':');
                if (ends.size() == 2)
                    carets.push_back({ends[0].toInt(), ends[1].toInt()});
            }
        } else if (args[i] == u"--fold" && more)
            fold = std::max(0, args[++i].toInt());
        else if (args[i] == u"--error" && more)
            error = args[++i].toInt();
        else if (args[i] == u"--dark")
            dark = true;
        else if (args[i] == u"--size" && more) {
            const QStringList parts = args[++i].split(u'x');
            if (parts.size() == 2)
                size = QSize(parts[0].toInt(), parts[1].toInt());
        } else if (args[i] == u"--screenshot" && more)
            screenshot = args[++i];
        else if (args[i] == u"--wait" && more)
            wait = std::max(0, args[++i].toInt());
    }

    QFile file(args[1]);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(args[1]), qPrintable(file.errorString()));
        return 1;
    }
    TextDocument document(QString::fromUtf8(file.readAll()).remove(u'\r'));

    TextEditor editor;
    editor.setWindowTitle(args[1]);
    editor.SetFontFamily(QStringLiteral("DejaVu Sans Mono"));
    editor.SetFontSize(14);
    editor.SetShowLineNumbers(true);
    editor.SetDocument(&document);
    TextArea& area = *editor.TextArea();
    Editor::EditorCaret::Attach(area);
    Editor::AttachSelectionStyle(area);
    const FocusTheme::ThemeState& theme = FocusTheme::State();
    if (dark) {
        editor.SetBackground(theme.Editor.Color());
        editor.SetForeground(theme.Text.Color());
    } else {
        // A light page: the selection and caret in the control's own light colours.
        editor.SetBackground(QColor(0xfb, 0xfb, 0xfa));
        editor.SetForeground(QColor(0x24, 0x29, 0x2f));
        area.SetCaretBrush(QColor(0x24, 0x29, 0x2f));
        area.SetSelectionBrush(QColor(0x35, 0x84, 0xe4, 70));
        area.SetSelectionBorder(QPen(QColor(0x35, 0x84, 0xe4), 1));
        area.SetInactiveSelectionBrush(QColor(0x35, 0x84, 0xe4, 50));
        area.SetInactiveSelectionBorder(QPen(QColor(0x8c, 0x95, 0x9f), 1));
    }
    auto handler = Editor::MultiCaretEditing::Create(area, {}, {});
    auto highlights = std::make_shared<Editor::SearchHighlights>(editor);
    editor.TextView()->BackgroundRenderers().Add(highlights);
    const std::shared_ptr<Editor::DocumentAddOns> addOns = Editor::DocumentAddOns::Attach(editor, [] { return false; });
    addOns->UpdateJson(args[1]);
    if (error >= 0)
        addOns->ErrorMarker().SetOffset(error);
    if (!pattern.isEmpty()) {
        const Editor::SearchOptions options{pattern, true, true, false};
        highlights->SetExpression(Editor::TextOperations::BuildRegex(options, true));
        const Editor::TextMatcher matcher(options, highlights->Expression(), true);
        const auto found = Editor::TextOperations::Find(document.Text(), matcher, std::max(current, 500), std::stop_token(), 0,
                                                        document.LineCount());
        std::optional<std::pair<int, int>> currentRange;
        if (int(found.Hits.size()) >= current) {
            highlights->SetCurrentMatch(Editor::TextMatch{found.Hits[current - 1].Offset, found.Hits[current - 1].Length});
            currentRange = std::pair{found.Hits[current - 1].Offset, found.Hits[current - 1].Length};
        }
        addOns->Minimap()->SetSearchOffsets(found.MinimapOffsets);
        addOns->Minimap()->ShowSearch(true, false, currentRange);
    }

    editor.resize(size);
    editor.show();
    editor.activateWindow();
    area.Focus();
    editor.UpdateLayout();
    if (select.size() == 2) {
        area.SetSelection(Selection::Create(area, select[0], select[1]));
        area.Caret().SetOffset(select[1]);
    }
    if (carets.size() >= 2)
        handler->SetCarets(carets, int(carets.size()) - 1, std::nullopt);

    if (!screenshot.isEmpty()) {
        std::function<void()> shoot = [&] {
            // The folds come a little after the text: wait for them when one is to be collapsed.
            if (fold > 0 && (addOns->Folding().Pending() || !addOns->Folding().Manager())) {
                QTimer::singleShot(100, &app, shoot);
                return;
            }
            if (fold > 0) {
                const auto sections = addOns->Folding().Manager()->AllFoldings();
                if (fold <= int(sections.size()))
                    sections[std::size_t(fold - 1)]->SetIsFolded(true);
            }
            editor.UpdateLayout();
            const QPixmap pixmap = editor.grab();
            const bool saved = pixmap.save(screenshot, "PNG");
            std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(screenshot));
            app.exit(saved ? 0 : 1);
        };
        QTimer::singleShot(wait, &app, shoot);
    }
    const int result = app.exec();
    addOns->Detach();
    handler->Dispose();
    return result;
}
