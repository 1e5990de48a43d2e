/*
 * Rewrites CR LF pairs and lone CRs to LFs inside the string's own buffer, which only ever gets
 * shorter.
 */
#include "textedit/document/LineFeeds.h"

namespace Velkaris::TextEdit {

QString LineFeedsOnly(QString text)
{
    const qsizetype first = text.indexOf(u'\r');
    if (first < 0)
        return text;
    // `to` never passes `from`, so no unread unit is overwritten: the six units "a\r\nb\rc" become
    // the five of "a\nb\nc".
    QChar* const data = text.data();
    const qsizetype size = text.size();
    qsizetype to = first;
    for (qsizetype from = first; from < size; ++from) {
        if (data[from] == u'\r') {
            data[to++] = u'\n';
            if (from + 1 < size && data[from + 1] == u'\n')
                ++from;
        } else {
            data[to++] = data[from];
        }
    }
    text.truncate(to);
    return text;
}

} // namespace Velkaris::TextEdit
