/*
 * Builds a catalogue of a chosen size for tests in one write, by loading what the store has,
 * padding the list in memory and writing the JSON over the index file.
 */
#pragma once

#include "common/TestSupport.h"
#include "platform/JsonRecord.h"
#include "storage/WorkspaceCatalog.h"
#include "storage/WorkspaceCatalogStore.h"

#include <stop_token>

namespace Velkaris::Testing {

// Fills the catalogue file up to `liveCount` live workspaces ("F1", "F2", ...) directly.
inline void FillCatalogue(Demo::WorkspaceCatalogStore& store, std::size_t liveCount)
{
    Demo::WorkspaceCatalog catalog = store.Load(std::stop_token());
    Demo::WorkspaceList list = *catalog.Workspaces;
    // Numbers start at 1 whatever was loaded: with one entry present and liveCount 3, F1 and F2
    // are added.
    for (int i = 1; list.size() < liveCount; ++i)
        list.push_back(Demo::WorkspaceEntry{QStringLiteral("%1").arg(i, 32, 16, QChar(u'0')), QStringLiteral("F%1").arg(i), 0, {}, {}, {}});
    catalog.Workspaces = std::move(list);
    WriteFileBytes(store.IndexPath(), Demo::Platform::SerializeJson(catalog, Demo::WorkspaceCatalogJsonContext::WorkspaceCatalog()));
}

} // namespace Velkaris::Testing
