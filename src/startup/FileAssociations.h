#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>
#include <set>
#include <vector>

namespace Velkaris::Demo {

// Registers the program for the current user as an application that opens ten kinds of
// text files, the XDG way: a desktop entry in the user's applications folder (listing every
// supported MIME type, so every kind offers "Open with Velkaris"), a user MIME package for
// the types the shared database may lack, and "[Added Associations]" entries in the user's
// mimeapps.list for the selected kinds. The program never makes itself a default handler.
//
// The desktop entry also keeps the registration stamp ("X-Velkaris-OpenWithRegistration",
// written last) and the stored choice ("X-Velkaris-FileAssociations").
class FileAssociations
{
public:
    struct Association
    {
        QString Extension;
        QString Description;
        QString MimeType;
        bool OwnMimeType; // declared by the program's MIME package
    };

    // Where the files go: the XDG data and configuration folders of the user. A file there
    // that is a symbolic link is written through to the file it names, as long as that
    // stays inside these folders or the home folder; a link that leads elsewhere is left
    // alone and reported with one line on `Errors`.
    struct Places
    {
        QString DataHome;   // $XDG_DATA_HOME, else ~/.local/share
        QString ConfigHome; // $XDG_CONFIG_HOME, else ~/.config
        QString Home;       // $HOME; may be empty
        std::FILE* Errors = stderr;
        static Places FromEnvironment();

        QString DesktopEntry() const { return DataHome + QStringLiteral("/applications/velkaris.desktop"); }
        QString MimePackage() const { return DataHome + QStringLiteral("/mime/packages/velkaris.xml"); }
        QString MimeAppsList() const { return ConfigHome + QStringLiteral("/mimeapps.list"); }
    };

    // Extensions compared ignoring case.
    struct ExtensionLess
    {
        bool operator()(const QString& a, const QString& b) const { return a.compare(b, Qt::CaseInsensitive) < 0; }
    };
    using Selection = std::set<QString, ExtensionLess>;

    static const QStringList& SupportedExtensions();

    // Writes the registration for the executable. Without a selection the stored choice is
    // kept. With onlyWhenChanged, nothing is written while the stamp is current, and a
    // registration that names another existing copy of the program keeps naming it.
    // Returns whether anything was written (the desktop databases are then refreshed).
    // Errors: an argument error naming "executablePath" for a blank path; file-not-found
    // "The Velkaris executable was not found."; input/output errors naming the file that
    // could not be written.
    static bool RegisterCurrentUser(const QString& executablePath, const std::optional<Selection>& selection,
                                    bool onlyWhenChanged);
    static bool RegisterCurrentUser(const Places& places, const QString& executablePath,
                                    const std::optional<Selection>& selection, bool onlyWhenChanged);

    // The start-up refresh: registers (no selection, only when changed) when
    // CanRegisterOnStartup allows it; input/output, access-denied, operating-system,
    // argument and security errors are ignored.
    static void TryRegisterOnStartup(const std::optional<QString>& executablePath,
                                     const std::optional<QString>& profileDirectoryVariable);
    static void TryRegisterOnStartup(const Places& places, const std::optional<QString>& executablePath,
                                     const std::optional<QString>& profileDirectoryVariable);

    // The "choose formats" command: registers with the selection (always writing), then opens
    // the desktop's default-applications settings (GNOME's or KDE's settings program, found
    // on the PATH) so the user can pick the default handlers there. Errors: those of
    // RegisterCurrentUser; "Не удалось открыть параметры приложений системы." (operating
    // system) when no settings program could be started.
    static void RegisterAndOpenDefaultAppsSettings(const QString& executablePath, const Selection& selection);
    static void RegisterAndOpenDefaultAppsSettings(const Places& places, const QString& executablePath,
                                                   const Selection& selection);

    // The confirmation of the window's "open files" dialog, where desktops share no page to
    // confirm defaults in: registers with the selection (always writing) and makes the
    // program the default handler of the chosen types; the others keep their handler. Errors:
    // those of RegisterCurrentUser.
    static void RegisterAsDefaultApplication(const QString& executablePath, const Selection& selection);
    static void RegisterAsDefaultApplication(const Places& places, const QString& executablePath,
                                             const Selection& selection);

    // The stored choice: the default selection while none is stored.
    static Selection ReadSelectedExtensions();
    static Selection ReadSelectedExtensions(const Places& places);

    // --- Pieces, public for tests -------------------------------------------------------
    // The executable named by the Exec line of our desktop entry; nothing when the line does
    // not start with a quoted argument.
    static std::optional<QString> ExecutableFromExec(const QString& execValue);
    static QByteArray DesktopEntryText(const QString& executablePath, const Selection& selection,
                                       const std::optional<QString>& stamp);
    static QByteArray MimePackageText();
    // The mimeapps.list text with the program's added associations set for the selection;
    // everything else in the file is kept.
    static QByteArray UpdatedMimeAppsList(const QByteArray& existing, const Selection& selection);
    // The mimeapps.list text with the program first among the default handlers of the
    // selection's types (their other handlers kept after it); everything else is kept.
    static QByteArray DefaultApplicationsList(const QByteArray& existing, const Selection& selection);

private:
    // True only when the variable is missing or blank and the executable's file name is
    // "velkaris" (ignoring case).
    static bool CanRegisterOnStartup(const std::optional<QString>& executablePath,
                                     const std::optional<QString>& profileDirectoryVariable);
    static const std::vector<Association>& Associations();
    // What a profile that never chose has chosen.
    static Selection DefaultSelection();
    // The executable as the first argument of an Exec line: double-quoted, with the quote,
    // backquote, dollar and backslash escaped inside the quotes and % doubled, then escaped
    // as a desktop-entry string value.
    static QString QuoteExec(const QString& executablePath);
    // "1|" + executable + "|" + the ten extensions joined with ",".
    static QString RegistrationStamp(const QString& executablePath);
};

} // namespace Velkaris::Demo
