#include "editor/engine/EditorFileFormat.h"

#include <QStringList>

namespace Velkaris::Demo::Editor {

EditorFileFormat EditorFileFormat::From(TextEncodingKind encoding, LineEndingKind ending, const LineEndingMap* endings)
{
    if (ending != LineEndingKind::Mixed)
        return EditorFileFormat{encoding, ending, nullptr};
    return EditorFileFormat{encoding, ending,
                            std::make_shared<const LineEndingMap>(endings ? *endings : LineEndingMap())};
}

EditorFileFormat EditorFileFormat::From(TextEncodingKind encoding, LineEndingKind ending, LineEndingMap&& endings)
{
    if (ending != LineEndingKind::Mixed)
        return EditorFileFormat{encoding, ending, nullptr};
    return EditorFileFormat{encoding, ending, std::make_shared<const LineEndingMap>(std::move(endings))};
}

EditorFileFormat EditorFileFormat::FromShared(TextEncodingKind encoding, LineEndingKind ending,
                                              std::shared_ptr<const LineEndingMap> endings)
{
    if (ending != LineEndingKind::Mixed)
        return EditorFileFormat{encoding, ending, nullptr};
    if (!endings)
        endings = std::make_shared<const LineEndingMap>();
    return EditorFileFormat{encoding, ending, std::move(endings)};
}

QString EditorFileFormat::ToString() const
{
    QString list = QStringLiteral("null");
    if (MixedEndings) {
        QStringList entries;
        entries.reserve(qsizetype(MixedEndings->size()));
        for (LineEndingKind kind : *MixedEndings)
            entries << QString::number(int(kind));
        list = QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return QStringLiteral("EditorFileFormat { Encoding = %1, Ending = %2, MixedEndings = %3 }")
        .arg(Demo::ToString(Encoding), Demo::ToString(Ending), list);
}

} // namespace Velkaris::Demo::Editor
