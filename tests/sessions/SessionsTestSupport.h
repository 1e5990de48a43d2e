#pragma once

#include "WindowTestSupport.h"

#include "sessions/WindowSessions.h"
#include "storage/StorageService.h"
#include "tabs/DocumentTabs.h"

#include <atomic>
#include <functional>
#include <memory>

namespace Velkaris::Testing {

// Windows with the document tabs and the sessions work installed, as the program runs them.
class SessionsTest : public WindowTest
{
protected:
    SessionsTest()
    {
        Demo::DocumentTabs::Install();
        Demo::WindowSessions::Install();
    }
    ~SessionsTest() override
    {
        Demo::CheckpointSaving::SetWriter(nullptr);
        Demo::MainWindow::SetSessionsFactory(nullptr);
        Demo::MainWindow::SetDocumentTabsFactory(nullptr);
    }

    static Demo::WindowSessions& SessionsOf(Demo::MainWindow* window) { return *Demo::WindowSessions::Of(*window); }

    // A checkpoint writer that counts its writes and keeps the last state and the texts its
    // readers gave; `fail` makes it throw instead (on the pool, like the storage).
    struct WriterDouble
    {
        std::atomic<int> Writes{0};
        Demo::SessionState Last;
        std::map<std::int64_t, QString> Texts;
        std::function<void()> Fail;
    };
    std::shared_ptr<WriterDouble> InstallWriterDouble();

    // Reads the default storage's checkpoint as a fresh start would.
    std::optional<Demo::SessionState> LoadCheckpoint();
    // A draft's text as the storage reads it back.
    QString DraftText(const Demo::SessionTab& tab);
};

} // namespace Velkaris::Testing
