#pragma once

#include <QString>

#include <ostream>

QT_BEGIN_NAMESPACE
// Readable failure messages for texts: GoogleTest prints a QString as its quoted UTF-8.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
