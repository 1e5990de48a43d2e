#pragma once

#include <QString>

#include <cstddef>

namespace Velkaris::Demo {

// The source of a tab's text while its draft is written: hands out the text in pieces of
// any length, 0 at the end. A reader is used once, from one thread.
class DraftTextReader
{
public:
    virtual ~DraftTextReader() = default;
    // Copies up to `capacity` UTF-16 units into `buffer`; returns how many (0: end of text).
    virtual qsizetype Read(char16_t* buffer, qsizetype capacity) = 0;
};

// A reader over a string held in memory (shared, not copied).
class StringDraftReader final : public DraftTextReader
{
public:
    explicit StringDraftReader(QString text) : m_text(std::move(text)) {}
    qsizetype Read(char16_t* buffer, qsizetype capacity) override;

private:
    QString m_text;
    qsizetype m_position = 0;
};

} // namespace Velkaris::Demo

#include <stop_token>

namespace Velkaris::Demo::DraftFiles {

// SHA-256 of a file as 64 upper-case hex digits, read in 64 KiB sequential chunks without
// loading it whole (regular files only; the token is checked per chunk).
QString HashFile(const QString& path, const std::stop_token& token);

// A file name without any folder part: not empty, not "." or "..", no "/", "\" or NUL.
bool IsBareFileName(QStringView name);

} // namespace Velkaris::Demo::DraftFiles
