#pragma once

#include "storage/SessionRecords.h"

namespace Velkaris::Demo {

// The JSON descriptions of the profile's documents, asked for by name. Each is the record's
// one member table (built on first use, then immutable and shared by all threads); nested
// types (tabs, layouts, stamps, log states) are reached through them.
//
// Write a value with Platform::SerializeJson(value, description) and read it with
// Platform::DeserializeJson(bytes, description); ProfileFiles::WriteJson stores
// the bytes atomically. A root `null` reads as no value.
class ProfileJsonDescriptions
{
public:
    static const Platform::JsonTypeInfo<Demo::SessionState>& SessionState();
    static const Platform::JsonTypeInfo<Demo::SessionTab>& SessionTab();
    static const Platform::JsonTypeInfo<Demo::WorkspaceLayout>& WorkspaceLayout();
    static const Platform::JsonTypeInfo<Logs::LogTabState>& LogTabState();
};

} // namespace Velkaris::Demo
