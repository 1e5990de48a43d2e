/*
 * Checks a launch request against its limits, resolves its paths and renders it as text. Validate
 * throws at the first broken rule and changes nothing. AbsolutePaths and ToString do not depend on
 * it: they also accept a request whose optional fields are absent.
 */
#include "platform/LaunchRequest.h"

#include "platform/Errors.h"

#include <QDir>

#include <algorithm>

namespace Velkaris::Demo {

using Platform::ErrorKind;

namespace {

// Empty text counts as blank too, since all_of is true for an empty range.
bool IsBlank(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// The path with "." and ".." folded; ".." at the root stays at the root.
QString FoldPath(const QString& path)
{
    QString folded = QDir::cleanPath(path);
    // cleanPath can leave ".." at the root. Removing three characters turns "/../b" into "/b", and
    // the loop repeats this for several such steps.
    while (folded.startsWith(QStringLiteral("/../")))
        folded.remove(0, 3);
    if (folded == QStringLiteral("/.."))
        folded = QStringLiteral("/");
    return folded;
}

QString ListText(const QStringList& items)
{
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

} // namespace

std::size_t Utf8Length(const QString& text) noexcept
{
    std::size_t bytes = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            // A surrogate pair is one character of four bytes, so its second unit is skipped.
            bytes += 4;
            ++i;
        } else {
            bytes += 3; // the rest of the plane, and lone surrogates as U+FFFD
        }
    }
    return bytes;
}

void LaunchRequest::Validate() const
{
    // Presence is tested before the value is read. Absent Paths are reported with this same
    // message, while an empty list passes.
    if (!WorkingDirectory || IsBlank(*WorkingDirectory) || !WorkingDirectory->startsWith(u'/') || !Paths)
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("The launch request has an invalid working directory."));
    // Checked before the loop, which bounds the number of paths measured there.
    if (Paths->size() > MaxPaths)
        Platform::ThrowError(ErrorKind::InvalidData, QStringLiteral("The launch request contains too many paths."));
    const QString tooLong = QStringLiteral("A launch path exceeds the size limit.");
    if (Utf8Length(*WorkingDirectory) > MaxPathUtf8Bytes)
        Platform::ThrowError(ErrorKind::InvalidData, tooLong);
    for (const QString& path : *Paths) {
        // A blank path is reported with the same message as one that is too long.
        if (IsBlank(path) || Utf8Length(path) > MaxPathUtf8Bytes)
            Platform::ThrowError(ErrorKind::InvalidData, tooLong);
    }
}

QStringList LaunchRequest::AbsolutePaths() const
{
    QStringList result;
    if (!Paths)
        return result;
    result.reserve(Paths->size());
    for (const QString& path : *Paths) {
        // Without a working directory a relative entry is returned unchanged. Otherwise "/home/x"
        // and "../a.txt" give "/home/a.txt".
        if (path.startsWith(u'/') || !WorkingDirectory)
            result.append(path);
        else
            result.append(FoldPath(*WorkingDirectory + u'/' + path));
    }
    return result;
}

QString LaunchRequest::ToString() const
{
    // An absent field prints as nothing, so absent Paths differ from an empty list, which prints
    // as "[]".
    return QStringLiteral("LaunchRequest { WorkingDirectory = ") + WorkingDirectory.value_or(QString())
        + QStringLiteral(", Paths = ") + (Paths ? ListText(*Paths) : QString())
        + QStringLiteral(", Activate = ") + (Activate ? QStringLiteral("true") : QStringLiteral("false"))
        + QStringLiteral(", AbsolutePaths = ") + ListText(AbsolutePaths()) + QStringLiteral(" }");
}

} // namespace Velkaris::Demo
