// The document decoder, the profile JSON reader and the editor's JSON reader all read UTF-8
// bytes; a byte string one of them takes and another refuses would make a file open in one
// place and fail in the next. This test holds all three against an independent judge (Qt's
// own decoder, round-tripped) over every short string of the bytes where the rules turn.
#include "documents/DocumentFiles.h"
#include "editor/engine/JsonReader.h"
#include "platform/Errors.h"
#include "platform/JsonReader.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Velkaris::Demo;

namespace {

// The bytes at the edges of every range the rules name, and ASCII on either side.
constexpr unsigned char EdgeBytes[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                       0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1,
                                       0xF3, 0xF4, 0xF5, 0xFF};

bool QtTakes(const std::string& bytes)
{
    const QByteArray raw(bytes.data(), qsizetype(bytes.size()));
    return QString::fromUtf8(raw).toUtf8() == raw && !QString::fromUtf8(raw).contains(QChar::ReplacementCharacter);
}

bool DecoderTakes(const std::string& bytes)
{
    try {
        DocumentFiles::Decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())), TextEncodingKind::Utf8);
        return true;
    } catch (const Platform::Error&) {
        return false;
    }
}

bool ProfileJsonTakes(const std::string& bytes)
{
    const std::string json = '"' + bytes + '"';
    try {
        Platform::ParseJson(QByteArrayView(json.data(), qsizetype(json.size())));
        return true;
    } catch (const Platform::Error&) {
        return false;
    }
}

bool EditorJsonTakes(const std::string& bytes)
{
    const std::string json = '"' + bytes + '"';
    try {
        Editor::JsonReader reader(json);
        while (reader.Read()) {
        }
        return true;
    } catch (const Platform::Error&) {
        return false;
    }
}

void AddStrings(std::vector<std::string>& out, std::string prefix, int length)
{
    if (length == 0) {
        out.push_back(prefix);
        return;
    }
    for (const unsigned char b : EdgeBytes)
        AddStrings(out, prefix + char(b), length - 1);
}

} // namespace

TEST(Utf8Agreement, TheDecoderAndBothJsonReadersTakeExactlyTheWellFormedStrings)
{
    std::vector<std::string> strings;
    for (int length = 1; length <= 3; ++length)
        AddStrings(strings, {}, length);
    // Four-byte strings only behind the leads of four-byte sequences.
    for (const unsigned char lead : {0xF0, 0xF1, 0xF4})
        AddStrings(strings, std::string(1, char(lead)), 3);

    int wellFormed = 0;
    for (const std::string& bytes : strings) {
        const bool expected = QtTakes(bytes);
        wellFormed += expected;
        QString hex;
        for (const char c : bytes)
            hex += QStringLiteral("%1 ").arg(unsigned(static_cast<unsigned char>(c)), 2, 16, QLatin1Char('0'));
        EXPECT_EQ(DecoderTakes(bytes), expected) << "document decoder: " << hex.toStdString();
        EXPECT_EQ(ProfileJsonTakes(bytes), expected) << "profile JSON: " << hex.toStdString();
        EXPECT_EQ(EditorJsonTakes(bytes), expected) << "editor JSON: " << hex.toStdString();
    }
    // The judge itself: both kinds of string are among the cases.
    EXPECT_GT(wellFormed, 0);
    EXPECT_LT(wellFormed, int(strings.size()));
}
