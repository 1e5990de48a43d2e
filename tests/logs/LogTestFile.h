#pragma once

#include "common/TestSupport.h"
#include "logs/engine/LogDataReader.h"

#include <optional>

namespace Velkaris::Testing {

// A log file in a temporary folder, open, with a reader over it.
class LogTestFile
{
public:
    LogTestFile(const QByteArray& bytes, Demo::TextEncodingKind kind) : m_path(m_folder.File("test.log"))
    {
        WriteFileBytes(m_path, bytes);
        m_file = Demo::Logs::LogDataReader::Open(m_path);
        m_reader.emplace(m_file.Get(), kind);
    }
    const Demo::Logs::LogDataReader& Reader() const { return *m_reader; }
    const QString& Path() const { return m_path; }

private:
    TempFolder m_folder;
    QString m_path;
    Demo::Platform::UniqueFd m_file;
    std::optional<Demo::Logs::LogDataReader> m_reader;
};

} // namespace Velkaris::Testing
