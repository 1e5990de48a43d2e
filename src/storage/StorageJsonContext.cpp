/*
 * Hands out the JSON type description of each storage record, chosen by overload from an empty
 * type tag, so no record is built to ask for it.
 */
#include "storage/StorageJsonContext.h"

#include "platform/JsonRecord.h"

namespace Velkaris::Demo {

const Platform::JsonTypeInfo<Demo::SessionState>& StorageJsonContext::SessionState()
{
    // Inside the class plain SessionState names this method, hence the Demo:: before the type.
    return JsonTypeInfoFor(std::type_identity<Demo::SessionState>{});
}

const Platform::JsonTypeInfo<Demo::SessionTab>& StorageJsonContext::SessionTab()
{
    return JsonTypeInfoFor(std::type_identity<Demo::SessionTab>{});
}

const Platform::JsonTypeInfo<Demo::WorkspaceLayout>& StorageJsonContext::WorkspaceLayout()
{
    return JsonTypeInfoFor(std::type_identity<Demo::WorkspaceLayout>{});
}

const Platform::JsonTypeInfo<Logs::LogTabState>& StorageJsonContext::LogTabState()
{
    return Logs::JsonTypeInfoFor(std::type_identity<Logs::LogTabState>{});
}

} // namespace Velkaris::Demo
