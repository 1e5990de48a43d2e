#pragma once

#include <QString>

namespace Velkaris::TextEdit {

// The text with every line break a line feed: "\r\n" and a lone "\r" become "\n". One pass
// over the text, however many breaks it has (replacing them one by one moves the rest of
// the text each time).
QString LineFeedsOnly(QString text);

} // namespace Velkaris::TextEdit
