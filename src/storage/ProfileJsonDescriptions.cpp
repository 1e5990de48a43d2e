/*
 * Gives callers named access to the JSON tables of the profile's records, forwarding each request
 * to the record's own JsonTypeInfoFor overload and holding no state.
 */
#include "storage/ProfileJsonDescriptions.h"

#include "platform/JsonRecord.h"

namespace Velkaris::Demo {

const Platform::JsonTypeInfo<Demo::SessionState>& ProfileJsonDescriptions::SessionState()
{
    // Inside this member a plain SessionState would name the method, hence the Demo:: qualifier.
    return JsonTypeInfoFor(std::type_identity<Demo::SessionState>{});
}

const Platform::JsonTypeInfo<Demo::SessionTab>& ProfileJsonDescriptions::SessionTab()
{
    return JsonTypeInfoFor(std::type_identity<Demo::SessionTab>{});
}

const Platform::JsonTypeInfo<Demo::WorkspaceLayout>& ProfileJsonDescriptions::WorkspaceLayout()
{
    return JsonTypeInfoFor(std::type_identity<Demo::WorkspaceLayout>{});
}

const Platform::JsonTypeInfo<Logs::LogTabState>& ProfileJsonDescriptions::LogTabState()
{
    return Logs::JsonTypeInfoFor(std::type_identity<Logs::LogTabState>{});
}

} // namespace Velkaris::Demo
