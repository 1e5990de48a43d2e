#pragma once

#include "logs/LogView.h"
#include "logs/engine/LogDataReader.h"
#include "platform/FileSystem.h"

namespace Velkaris::Demo::Logs {

// The view's open file and its reader, shared with the pool work that reads through them.
// Closing the view only lets go of its share: the descriptor is closed when the last read
// that uses it has ended, so a read still running never meets a descriptor number the
// process has meanwhile given to another file.
struct LogView::OpenFile
{
    // The view warms the buffer pool itself, on the pool, once its first page is loaded.
    OpenFile(Platform::UniqueFd fd, TextEncodingKind kind)
        : Fd(std::move(fd)), Reader(Fd.Get(), kind, LogDataReader::BufferWarming::ByCaller)
    {
    }

    Platform::UniqueFd Fd;
    LogDataReader Reader;
};

} // namespace Velkaris::Demo::Logs
