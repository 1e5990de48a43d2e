/*
 * Runs pairs of a path and an extension through HasExtension and compares each answer with the
 * table; a failing row prints both strings.
 */
#include "platform/FileExtensions.h"

#include <gtest/gtest.h>

namespace {

using Velkaris::Demo::Platform::HasExtension;

TEST(FileExtensionsTest, ComparesTheLastExtensionIgnoringAsciiCase)
{
    struct Case
    {
        QString path;
        QString extension;
        bool expected;
    };
    // The dot is part of the extension, so "json" does not end in ".json", and a dot in a folder's
    // name does not count for the file inside it.
    const Case cases[] = {
        {"/a/b.json", ".json", true},
        {"/a/B.JSON", ".json", true},
        {"data.JsonL", ".jsonl", true},
        {"data.jsonl", ".json", false},
        {"archive.tar.gz", ".gz", true},
        {"archive.tar.gz", ".tar.gz", false}, // only the last extension
        {"/dir.json/file", ".json", false},
        {".json", ".json", true},
        {"json", ".json", false},
        {"file.", ".", true},
        {"file", "", false},
        {"file.\u00C9", ".\u00E9", false}, // letters outside ASCII compare exactly
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasExtension(c.path, c.extension), c.expected) << c.path.toStdString() << " " << c.extension.toStdString();
}

} // namespace
