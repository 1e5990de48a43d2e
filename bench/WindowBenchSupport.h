#pragma once

// The application of a benchmark program that opens main windows: offscreen unless a
// display is asked for, a private profile folder for the whole run (the windows' session
// opens a profile, never the user's), and the program's look.

#include "BenchSupport.h"
#include "ui/ApplicationStyleSheet.h"

#include <QApplication>
#include <QTemporaryDir>

namespace Velkaris::Bench {

class WindowBenchApplication
{
public:
    WindowBenchApplication(int& argc, char** argv) : m_app(argc, argv)
    {
        Demo::ApplicationStyleSheet::Install(m_app);
    }

private:
    // Made before the application: the platform and the profile are chosen by then.
    struct PrivateProfile
    {
        PrivateProfile()
        {
            DefaultToOffscreen();
            qputenv("VELKARIS_PROFILE_DIR", Folder.path().toUtf8());
        }
        QTemporaryDir Folder;
    };
    PrivateProfile m_profile;
    QApplication m_app;
};

} // namespace Velkaris::Bench
