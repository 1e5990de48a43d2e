/*
 * Rewrites files behind open tabs and reads them again, checking that a reload puts a new document
 * in place and never costs the user unsaved text. Most reloads go through ReloadFailure, which
 * turns the outcome into a string, empty for success; one test hands a prepared read to
 * ApplyEditorReloadAsync to bring an edit in between. Tabs are opened with OpenQuiet first, so
 * that the reload under test is what picks up the new bytes. The tests also follow what hangs on a
 * document: the editor, minimap, JSON bar, saved point and a second window.
 */
#include "TabsTestSupport.h"

#include "documents/DocumentFiles.h"
#include "editor/DocumentAddOns.h"
#include "editor/DocumentMinimap.h"
#include "platform/Errors.h"
#include "tabs/DocumentContent.h"
#include "textedit/TextEditor.h"
#include "textedit/document/TextDocument.h"

#include <QWidget>

namespace Velkaris::Testing {
namespace {

using Demo::MainWindow;
using Demo::TextEncodingKind;

// Opens one file and returns its tab, relying on the open leaving that tab selected in the active
// group.
MainWindow::WorkTab* OpenQuiet(MainWindow* window, const QString& path)
{
    Wait(window->OpenPathsAsync({path}, std::nullopt, std::nullopt));
    MainWindow::WorkTab* tab = window->SelectedIn(window->ActiveGroup());
    EXPECT_TRUE(tab && tab->Editor);
    // The file is rewritten behind the tab's back below: the watch stays out of it.
    window->SetTabAutoRefresh(tab, false);
    return tab;
}

// Runs a reload to its end and returns the message of a Platform::Error, or an empty string if
// none was thrown. Any other exception passes through and fails the test.
QString ReloadFailure(Demo::DocumentTabs& tabs, MainWindow::WorkTab* tab, std::optional<TextEncodingKind> encoding)
{
    try {
        Wait(tabs.Reload().ReloadAsync(tab, encoding));
    } catch (const Demo::Platform::Error& error) {
        return error.Message();
    }
    return QString();
}

// A read with an edit in it. QCoro starts a task at the call, so the text is already typed when
// the loaded file is handed over.
QCoro::Task<Demo::LoadedDocument> TypeWhileReading(MainWindow::WorkTab* tab, Demo::LoadedDocument loaded)
{
    tab->Document->Insert(0, QStringLiteral("typed "));
    co_return loaded;
}

class TabReloadTest : public TabsTest
{
};

TEST_F(TabReloadTest, EveryEncodingOfTheSubmenuReadsTheFileAgain)
{
    // Cyrillic letters have different bytes in UTF-8, UTF-16 and Windows-1251, so a wrong decoding
    // cannot give this text back.
    const QString text = QStringLiteral("Привет, мир\nвторая строка\n");
    struct Case
    {
        const char* name;
        std::optional<TextEncodingKind> encoding;
        QByteArray bytes;
        // What the tab must report afterwards. It is kept apart from the requested encoding
        // because the first row requests none and expects UTF-8 to be detected.
        TextEncodingKind read;
    };
    const std::vector<Case> cases = {
        {"detected", std::nullopt, Demo::DocumentFiles::Encode(text, TextEncodingKind::Utf8, Demo::LineEndingKind::Lf), TextEncodingKind::Utf8},
        {"UTF-8", TextEncodingKind::Utf8, Demo::DocumentFiles::Encode(text, TextEncodingKind::Utf8, Demo::LineEndingKind::Lf), TextEncodingKind::Utf8},
        {"UTF-16 LE", TextEncodingKind::Utf16LittleEndian,
         Demo::DocumentFiles::Encode(text, TextEncodingKind::Utf16LittleEndian, Demo::LineEndingKind::Lf), TextEncodingKind::Utf16LittleEndian},
        {"UTF-16 BE", TextEncodingKind::Utf16BigEndian,
         Demo::DocumentFiles::Encode(text, TextEncodingKind::Utf16BigEndian, Demo::LineEndingKind::Lf), TextEncodingKind::Utf16BigEndian},
        {"Windows-1251", TextEncodingKind::Windows1251,
         Demo::DocumentFiles::Encode(text, TextEncodingKind::Windows1251, Demo::LineEndingKind::Lf), TextEncodingKind::Windows1251},
    };
    MainWindow* window = MakeWindow();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString path = WriteText(QString::fromUtf8(test.name) + QStringLiteral(".txt"), "placeholder\n");
        MainWindow::WorkTab* tab = OpenQuiet(window, path);
        // Same path, new bytes: the tab still shows the placeholder until the reload.
        WriteText(QString::fromUtf8(test.name) + QStringLiteral(".txt"), test.bytes);
        // Holding the old document keeps it alive, so the new one cannot land at the same address
        // and the inequality below means something.
        const auto before = tab->Document;
        EXPECT_EQ(ReloadFailure(TabsOf(window), tab, test.encoding), QString());
        EXPECT_EQ(tab->Document->Text(), text);
        EXPECT_NE(tab->Document, before);
        EXPECT_EQ(TabFormat(*tab).Encoding, test.read);
        // Naming an encoding turns detection off for the tab; a reload without one leaves it on.
        EXPECT_EQ(TabFile(*tab).AutoDetectEncoding, !test.encoding.has_value());
        EXPECT_FALSE(tab->Dirty);
        // The tab must remember the file as it is now, not as it was when first opened.
        EXPECT_EQ(TabFile(*tab).Stamp, Demo::FileStamp::Capture(path, {}));
        EXPECT_EQ(window->StatusText(), QStringLiteral("Файл перечитан."));
    }
}

TEST_F(TabReloadTest, UnsavedTextIsNeverOverwritten)
{
    MainWindow* window = MakeWindow();
    MainWindow::WorkTab* edited = OpenQuiet(window, WriteText("edited.txt", "disk\n"));
    WriteText("edited.txt", "newer disk\n");

    // A modified tab refuses.
    edited->Document->Insert(0, QStringLiteral("local "));
    // The refusal comes as an error, and the text keeps both the local edit and the old content,
    // with nothing of the newer file.
    EXPECT_EQ(ReloadFailure(TabsOf(window), edited, std::nullopt), QStringLiteral("Сначала сохраните изменения."));
    EXPECT_EQ(edited->Document->Text(), QStringLiteral("local disk\n"));

    const QString path = WriteText("typed.txt", "disk\n");
    MainWindow::WorkTab* tab = OpenQuiet(window, path);
    ASSERT_FALSE(tab->Dirty);
    // An edit while the file is read wins over the read.
    Demo::LoadedDocument loaded = Demo::DocumentFiles::Read(path, std::nullopt, {});
    // The tab was clean before this call, so it is the edit made meanwhile that stops the reload.
    // This refusal is not thrown but shown in the status, and the loaded text is dropped.
    Wait(TabsOf(window).Reload().ApplyEditorReloadAsync(tab, tab->Editor, TypeWhileReading(tab, loaded), true));
    EXPECT_EQ(tab->Document->Text(), QStringLiteral("typed disk\n"));
    EXPECT_EQ(window->StatusText(), QStringLiteral("Перечитывание отменено: документ изменён."));
}

TEST_F(TabReloadTest, OneNewDocumentServesEveryWindowWhenTheEncodingStays)
{
    MainWindow* first = MakeWindow();
    MainWindow* second = MakeWindow(true, first->Session(), QStringLiteral("window:0123456789abcdef0123456789abcdef"));
    const QString path = WriteText("both.txt", "old\n");
    MainWindow::WorkTab* mine = OpenQuiet(first, path);
    MainWindow::WorkTab* theirs = OpenQuiet(second, path);
    ASSERT_EQ(mine->Document, theirs->Document);
    const auto old = mine->Document;
    WriteText("both.txt", "new\n");
    // Only the first window is asked to reload; the tab in the second has to follow to the new
    // document, stamp and encoding setting.
    EXPECT_EQ(ReloadFailure(TabsOf(first), mine, TextEncodingKind::Utf8), QString());
    EXPECT_NE(mine->Document, old);
    EXPECT_EQ(mine->Document, theirs->Document);
    EXPECT_EQ(theirs->Document->Text(), QStringLiteral("new\n"));
    EXPECT_EQ(TabFile(*theirs).Stamp, TabFile(*mine).Stamp);
    EXPECT_FALSE(TabFile(*theirs).AutoDetectEncoding);
    // Both editors still show it and stay wired.
    theirs->Document->Insert(0, QStringLiteral("x"));
    // The edit went in through the other window's tab, yet both are marked, since they share one
    // document.
    EXPECT_TRUE(mine->Dirty);
    EXPECT_TRUE(theirs->Dirty);
}

TEST_F(TabReloadTest, AFileReadAgainKeepsItsEditorAndWiresTheNewText)
{
    MainWindow* window = MakeWindow();
    const QString path = WriteText("settings.json", "{\"a\": 1}\n");
    MainWindow::WorkTab* tab = OpenQuiet(window, path);
    // A QPointer turns null when its object is deleted, so a replaced editor cannot go unnoticed.
    const QPointer<TextEdit::TextEditor> editor = tab->Editor;
    // An edit and its undo put the old document's undo stack to use and leave the tab clean,
    // without which the reload would be refused.
    tab->Document->Insert(tab->Document->TextLength(), QStringLiteral(" "));
    tab->Document->UndoStack().Undo();
    ASSERT_FALSE(tab->Dirty);
    // Weak, so that the test does not itself keep the old document alive; its release is checked
    // further down.
    const std::weak_ptr<TextEdit::TextDocument> old = tab->Document;
    auto barShown = [tab] { return Demo::TabJsonCheck(*tab).Bar && !Demo::TabJsonCheck(*tab).Bar->isHidden(); };
    auto minimapOf = [&editor] {
        const std::shared_ptr<Demo::Editor::DocumentAddOns> addOns = Demo::Editor::DocumentAddOns::For(*editor);
        return addOns ? addOns->Minimap() : nullptr;
    };
    auto sampledLengths = [](Demo::Editor::DocumentMinimap* minimap) {
        // Grabbing the widget makes it paint, so the samples read next belong to the text it shows
        // now.
        minimap->grab();
        std::vector<int> lengths;
        for (const Demo::Editor::DocumentMinimap::Sample& sample : minimap->Samples())
            lengths.push_back(sample.Length);
        return lengths;
    };
    const QPointer<Demo::Editor::DocumentMinimap> minimap = minimapOf();
    ASSERT_TRUE(minimap);
    // The line {"a": 1} has 8 characters, and the line break after it opens an empty second line.
    EXPECT_EQ(sampledLengths(minimap), (std::vector<int>{8, 0}));

    // Read again with an error in it: the same editor shows the new text, and everything
    // that belongs to a document follows it.
    WriteText("settings.json", "{\"a\": 1 \"b\": 2}\r\n");
    EXPECT_EQ(ReloadFailure(TabsOf(window), tab, std::nullopt), QString());
    EXPECT_EQ(tab->Editor, editor);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->Document(), tab->Document.get());
    EXPECT_EQ(tab->Document->Text(), QStringLiteral("{\"a\": 1 \"b\": 2}\n"));
    // The file has CRLF, but the document holds plain line feeds; the ending is kept beside the
    // text.
    EXPECT_EQ(TabFormat(*tab).Ending, Demo::LineEndingKind::CrLf);
    EXPECT_FALSE(tab->Document->UndoStack().CanUndo());
    EXPECT_FALSE(tab->Dirty);
    // One minimap, the editor's own, drawing the new text.
    std::vector<Demo::Editor::DocumentMinimap*> minimaps;
    for (QWidget* child : editor->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<Demo::Editor::DocumentMinimap*>(child))
            minimaps.push_back(found);
    // Exactly one minimap, and the same object as before: a second one left by the reload would be
    // found here at any depth.
    EXPECT_EQ(minimaps, std::vector<Demo::Editor::DocumentMinimap*>{minimap.data()});
    EXPECT_EQ(minimapOf(), minimap.data());
    // The new first line {"a": 1 "b": 2} has 15 characters; the carriage return is not counted.
    EXPECT_EQ(sampledLengths(minimap), (std::vector<int>{15, 0}));
    // The JSON check reports some time after the reload, so the bar is waited for.
    ASSERT_TRUE(ProcessEventsUntil(barShown, 10000));
    // Once the swap has settled nothing may still hold the old document.
    EXPECT_TRUE(ProcessEventsUntil([&] { return old.expired(); }));

    // The new document's saved point is the tab's: an edit marks the tab, its undo clears it.
    tab->Document->Insert(0, QStringLiteral(" "));
    EXPECT_TRUE(tab->Dirty);
    tab->Document->UndoStack().Undo();
    EXPECT_FALSE(tab->Dirty);

    // Read again without the error: the bar goes.
    WriteText("settings.json", "{\"a\": 1, \"b\": 2}\n");
    EXPECT_EQ(ReloadFailure(TabsOf(window), tab, std::nullopt), QString());
    EXPECT_EQ(tab->Editor, editor);
    EXPECT_FALSE(barShown());
    // The condition is never true, so this just runs the event loop for the whole limit and gives
    // a late check the chance to bring the bar back.
    ProcessEventsUntil([] { return false; }, 400);
    EXPECT_FALSE(barShown());
    EXPECT_EQ(TabFormat(*tab).Ending, Demo::LineEndingKind::Lf);
}

} // namespace
} // namespace Velkaris::Testing
