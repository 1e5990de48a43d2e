// Editors, views and documents go away in any order: nobody is called once half gone, and
// an editor being destroyed tells nobody anything.

#include "textedit/FoldingManager.h"
#include "textedit/FoldingSection.h"
#include "textedit/HighlightingDefinition.h"
#include "textedit/HighlightingManager.h"
#include "textedit/TextArea.h"
#include "textedit/TextEditor.h"
#include "textedit/TextView.h"
#include "textedit/document/TextDocument.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <array>
#include <memory>

namespace Velkaris::TextEdit::Testing {
namespace {

QString Source()
{
    QString text;
    for (int block = 0; block < 40; ++block)
        text += QStringLiteral("int f%1() {\n    return %1; // \"text\"\n}\n").arg(block);
    return text;
}

// One editor with everything that subscribes to its view and its document: line numbers,
// folding with a folded section, highlighting.
std::unique_ptr<TextEditor> FullEditor(TextDocument& document)
{
    auto editor = std::make_unique<TextEditor>();
    editor->resize(400, 300);
    editor->SetDocument(&document);
    editor->SetShowLineNumbers(true);
    editor->SetSyntaxHighlighting(HighlightingManager::GetDefinitionByExtension(QStringLiteral(".cpp")));
    const auto folding = FoldingManager::Install(*editor->TextArea());
    folding->UpdateFoldings({{10, 30, QStringLiteral("{…}")}, {40, 70, QStringLiteral("{…}")}}, -1);
    folding->AllFoldings().front()->SetIsFolded(true);
    editor->show();
    editor->UpdateLayout();
    return editor;
}

TEST(Teardown, EditorsAndTheirDocumentGoInEveryOrder)
{
    // Index 3 is the document; 0 .. 2 are editors showing it.
    std::array<int, 4> order{0, 1, 2, 3};
    do {
        auto document = std::make_unique<TextDocument>(Source());
        std::array<std::unique_ptr<TextEditor>, 3> editors;
        for (auto& editor : editors)
            editor = FullEditor(*document);
        // A listener that outlives every editor: destroying one must raise none of its
        // events (the document going first may: the editors are whole then).
        int raisedWhileDestroying = 0;
        bool destroyingEditor = false;
        EventConnections listeners;
        for (auto& editor : editors) {
            listeners += editor->TextView()->DocumentChanged().Add([&] { raisedWhileDestroying += destroyingEditor; });
            listeners += editor->TextView()->ScrollOffsetChanged().Add([&] { raisedWhileDestroying += destroyingEditor; });
            listeners += editor->TextArea()->SelectionChanged().Add([&] { raisedWhileDestroying += destroyingEditor; });
        }
        for (const int index : order) {
            if (index == 3) {
                document.reset();
                continue;
            }
            destroyingEditor = true;
            editors[static_cast<std::size_t>(index)].reset();
            destroyingEditor = false;
            // The others still work: they lay out and edit.
            for (auto& editor : editors) {
                if (!editor)
                    continue;
                editor->UpdateLayout();
                if (document)
                    editor->TextArea()->PerformTextInput(QStringLiteral("x"));
            }
        }
        EXPECT_EQ(raisedWhileDestroying, 0) << order[0] << order[1] << order[2] << order[3];
    } while (std::next_permutation(order.begin(), order.end()));
}

} // namespace
} // namespace Velkaris::TextEdit::Testing
