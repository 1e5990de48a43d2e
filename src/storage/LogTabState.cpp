#include "storage/LogTabState.h"

#include "platform/JsonRecord.h"

namespace Velkaris::Demo::Logs {

using Platform::JsonTypeInfo;
using Platform::Property;

const JsonTypeInfo<LogTabState>& JsonTypeInfoFor(std::type_identity<LogTabState>)
{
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
    });
    return info;
}

VELKARIS_DEFINE_RECORD_OPERATIONS(LogTabState)

} // namespace Velkaris::Demo::Logs
