#pragma once

// Closes a typed "{" or "[" at once in JSON code, steps over such a closer when it is typed,
// and deletes an empty pair with Backspace. Only with one caret, no selection, outside
// strings and comments, before the end, a comma, a closer or white space, and never in a
// read-only editor or in overstrike mode. With JSON colouring off, an untitled document that
// holds nothing but white space and comments still gets its first bracket closed.

#include <functional>

namespace Velkaris::TextEdit {
class TextArea;
} // namespace Velkaris::TextEdit

namespace Velkaris::Demo::Editor {

class JsonColorizer;

namespace JsonBracketCompletion {

// `canEdit` holds while the document may start a JSON draft (the tab's: no file path yet).
// Returns the action that unbinds (harmless once the area is gone).
std::function<void()> Bind(TextEdit::TextArea& area, JsonColorizer& colorizer, std::function<bool()> canEdit);

} // namespace JsonBracketCompletion

} // namespace Velkaris::Demo::Editor
