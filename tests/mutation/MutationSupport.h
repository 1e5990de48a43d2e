#pragma once

// Reader cases over files on disk: each input is put in place of one profile file, the
// reader runs, and the folder must then hold exactly what it held with the input in place
// (a reader of damaged bytes changes nothing on disk).

#include "common/MutationHarness.h"
#include "common/TestSupport.h"

#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace Velkaris::Testing::Mutation {

// `folder` is watched for changes; `target` is the file each input replaces; `read` runs the
// reader on the folder as it stands.
inline ReaderCase FileReaderCase(std::string name, const QString& folder, const QString& target,
                                 std::vector<QByteArray> corpus, std::function<void()> read)
{
    struct State
    {
        TreeContents base;
        TreeContents expected;
    };
    auto state = std::make_shared<State>();
    state->base = ReadTree(folder);
    ReaderCase readerCase;
    readerCase.Name = std::move(name);
    readerCase.Corpus = std::move(corpus);
    readerCase.Read = [state, target, read = std::move(read)](const QByteArray& input) {
        // A new file, not a truncated one: ext4 flushes a file truncated and written again
        // when it is closed, which would make every input wait for the disk.
        QFile::remove(target);
        WriteFileBytes(target, input);
        state->expected = state->base;
        state->expected[target] = input;
        read();
    };
    readerCase.AfterEach = [state, folder] { return CompareTrees(state->expected, ReadTree(folder)); };
    return readerCase;
}

// The same case over inputs kept because they once showed a fault: each is read once, as
// it is, under every check of the harness.
inline ReaderCase FixtureCase(ReaderCase readerCase, std::vector<QByteArray> fixtures)
{
    readerCase.Corpus = std::move(fixtures);
    readerCase.NormalInputs = 0;
    readerCase.TruncateUpTo = -1;
    readerCase.ExpectSomeRead = false;
    return readerCase;
}

inline QString MutationFixtures()
{
    return QStringLiteral(VELKARIS_MUTATION_FIXTURES);
}

} // namespace Velkaris::Testing::Mutation
