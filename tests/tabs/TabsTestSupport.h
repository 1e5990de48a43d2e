#pragma once

#include "WindowTestSupport.h"

#include "tabs/DocumentTabs.h"

#include <QString>

#include <ostream>

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace Velkaris::Testing {

// Windows with the document tabs installed, as the program runs them.
class TabsTest : public WindowTest
{
protected:
    TabsTest() { Demo::DocumentTabs::Install(); }
    ~TabsTest() override { Demo::MainWindow::SetDocumentTabsFactory(nullptr); }

    static Demo::DocumentTabs& TabsOf(Demo::MainWindow* window) { return *Demo::DocumentTabs::Of(*window); }
    // A file of exactly this many bytes (sparse: nothing but its length is written).
    QString SizedFile(const QString& name, std::int64_t length);
};

} // namespace Velkaris::Testing
