/*
 * Renders the log records as text and gives callers a row list to read even when a page holds
 * none.
 */
#include "logs/engine/LogPage.h"

namespace Velkaris::Demo::Logs {

namespace {
QString Bool(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}
} // namespace

QString LogRow::ToString() const
{
    // The multi-argument arg fills its places in one pass, so a "%1" inside the log text stays as
    // it is; chained calls could replace it.
    return QStringLiteral("LogRow { StartOffset = %1, EndOffset = %2, Text = %3, ContinuesLine = %4, IsTruncated = %5, "
                          "StartsWithinLine = %6 }")
        .arg(Logs::ToString(StartOffset), Logs::ToString(EndOffset), Text, Bool(ContinuesLine), Bool(IsTruncated),
             Bool(StartsWithinLine));
}

const std::vector<LogRow>& LogPage::RowList() const
{
    // Static because a reference is returned: the empty list must outlive the call when Rows is
    // null.
    static const std::vector<LogRow> none;
    return Rows ? *Rows : none;
}

QString LogPage::ToString() const
{
    return QStringLiteral("LogPage { Rows = %1 rows, StartOffset = %2, NextOffset = %3, FileLength = %4, HasMore = %5, "
                          "WasTruncated = %6 }")
        .arg(QString::number(RowList().size()), Logs::ToString(StartOffset), Logs::ToString(NextOffset),
             Logs::ToString(FileLength), Bool(HasMore), Bool(WasTruncated));
}

QString LogLineCheckpoint::ToString() const
{
    return QStringLiteral("LogLineCheckpoint { Offset = %1, Lines = %2 }").arg(Logs::ToString(Offset), Logs::ToString(Lines));
}

} // namespace Velkaris::Demo::Logs
