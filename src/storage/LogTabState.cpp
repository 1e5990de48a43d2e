/*
 * Maps a log tab's saved state and its unsaved page edit to JSON. Each record has one table
 * pairing a key with a member, built on the first request and shared afterwards. The type_identity
 * argument picks the overload and carries no data.
 */
#include "storage/LogTabState.h"

#include "platform/JsonRecord.h"

namespace Velkaris::Demo::Logs {

using Platform::JsonTypeInfo;
using Platform::Property;

const JsonTypeInfo<PendingPageEdit>& JsonTypeInfoFor(std::type_identity<PendingPageEdit>)
{
    // A function-local static is initialised once even when threads race to the first call, so
    // callers may keep the returned reference.
    static const JsonTypeInfo<PendingPageEdit> info("PendingPageEdit", {
        Property<&PendingPageEdit::From>("from", "From"),
        Property<&PendingPageEdit::To>("to", "To"),
        Property<&PendingPageEdit::OriginalSha256>("original_sha256", "OriginalSha256"),
        Property<&PendingPageEdit::Text>("text", "Text"),
        Property<&PendingPageEdit::Caret>("caret", "Caret"),
    });
    return info;
}

const JsonTypeInfo<LogTabState>& JsonTypeInfoFor(std::type_identity<LogTabState>)
{
    // A member left out of this table would not be stored. A document without auto_refresh reads
    // as true, one without word_wrap as false. Only page_edit is omitted when empty, so a state
    // without an edit carries no such key.
    static const JsonTypeInfo<LogTabState> info("LogTabState", {
        Property<&LogTabState::Encoding>("encoding", "Encoding"),
        Property<&LogTabState::Offset>("offset", "Offset"),
        Property<&LogTabState::HiddenOffset>("hidden_offset", "HiddenOffset"),
        Property<&LogTabState::WordWrap>("word_wrap", "WordWrap"),
        Property<&LogTabState::FollowEnd>("follow_end", "FollowEnd"),
        Property<&LogTabState::AutoRefresh>("auto_refresh", "AutoRefresh"),
        Property<&LogTabState::IndexPaused>("index_paused", "IndexPaused"),
        Property<&LogTabState::SearchVisible>("search_visible", "SearchVisible"),
        Property<&LogTabState::Regex>("regex", "Regex"),
        Property<&LogTabState::MatchCase>("match_case", "MatchCase"),
        Property<&LogTabState::WholeWord>("whole_word", "WholeWord"),
        Property<&LogTabState::SearchText>("search_text", "SearchText"),
        Property<&LogTabState::Identity>("identity", "Identity"),
        Property<&LogTabState::Size>("size", "Size"),
        Property<&LogTabState::Fingerprint>("fingerprint", "Fingerprint"),
        Property<&LogTabState::IndexOptIn>("index_opt_in", "IndexOptIn"),
        Property<&LogTabState::EditPages>("edit_pages", "EditPages"),
        Property<&LogTabState::PageEdit>("page_edit", "PageEdit", Platform::JsonOmit::WhenEmpty),
    });
    return info;
}

// Pairs with VELKARIS_DECLARE_RECORD in the header; a record needs both.
VELKARIS_DEFINE_RECORD_OPERATIONS(PendingPageEdit)
VELKARIS_DEFINE_RECORD_OPERATIONS(LogTabState)

} // namespace Velkaris::Demo::Logs
