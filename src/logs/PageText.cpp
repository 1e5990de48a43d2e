/*
 * Turns a page's rows into the shown text and counts its lines; both test StartsWithinLine only
 * after the first row.
 */
#include "logs/PageText.h"

namespace Velkaris::Demo::Logs {

QString PageText(const LogPage& page)
{
    const std::vector<LogRow>& rows = page.RowList();
    qsizetype length = 0;
    // Two extra units per row cover its CR LF, so the reserve is never too small.
    for (const LogRow& row : rows)
        length += row.Text.size() + 2;
    QString text;
    text.reserve(length);
    bool first = true;
    for (const LogRow& row : rows) {
        if (!first && !row.StartsWithinLine)
            text += QStringLiteral("\r\n");
        text += row.Text;
        first = false;
    }
    return text;
}

std::int64_t PageLineCount(const LogPage& page)
{
    const std::vector<LogRow>& rows = page.RowList();
    if (rows.empty())
        return 0;
    std::int64_t lines = 1;
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (!rows[i].StartsWithinLine)
            ++lines;
    return lines;
}

} // namespace Velkaris::Demo::Logs
