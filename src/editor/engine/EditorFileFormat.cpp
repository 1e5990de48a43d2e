/*
 * Builds formats that carry a list of endings exactly when the ending is Mixed, and prints them as
 * text. The factories drop a list given with another ending and put an empty one where Mixed comes
 * without any, so code that gets a Mixed format from them can rely on the pointer.
 */
#include "editor/engine/EditorFileFormat.h"

#include <QStringList>

namespace Velkaris::Demo::Editor {

EditorFileFormat EditorFileFormat::From(TextEncodingKind encoding, LineEndingKind ending, const LineEndingMap* endings)
{
    if (ending != LineEndingKind::Mixed)
        return EditorFileFormat{encoding, ending, nullptr};
    return EditorFileFormat{encoding, ending, SharedLineEndings::From(endings ? *endings : LineEndingMap())};
}

EditorFileFormat EditorFileFormat::From(TextEncodingKind encoding, LineEndingKind ending, LineEndingMap&& endings)
{
    if (ending != LineEndingKind::Mixed)
        return EditorFileFormat{encoding, ending, nullptr};
    return EditorFileFormat{encoding, ending, SharedLineEndings::From(endings)};
}

EditorFileFormat EditorFileFormat::FromShared(TextEncodingKind encoding, LineEndingKind ending,
                                              SharedLineEndings::Pointer endings)
{
    if (ending != LineEndingKind::Mixed)
        return EditorFileFormat{encoding, ending, nullptr};
    if (!endings)
        endings = SharedLineEndings::From({});
    return EditorFileFormat{encoding, ending, std::move(endings)};
}

QString EditorFileFormat::ToString() const
{
    // "null" means no list at all, while an empty list prints as "[]".
    QString list = QStringLiteral("null");
    if (MixedEndings) {
        QStringList entries;
        entries.reserve(qsizetype(MixedEndings->size()));
        MixedEndings->ForEach([&entries](LineEndingKind kind) { entries << QString::number(int(kind)); });
        list = QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    // The multi-argument arg() fills all markers in one pass, so inserted text is not searched for
    // markers again.
    return QStringLiteral("EditorFileFormat { Encoding = %1, Ending = %2, MixedEndings = %3 }")
        .arg(Demo::ToString(Encoding), Demo::ToString(Ending), list);
}

} // namespace Velkaris::Demo::Editor
