// Launch messages arrive over a socket from any process of the user. Under mutation, the
// envelope alone and whole messages (length prefix and envelope) read to a request or are
// refused with the pipe's own errors, never more.

#include "common/MutationHarness.h"
#include "startup/LaunchEnvelope.h"
#include "startup/LaunchPipe.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace Velkaris::Testing::Mutation {
namespace {

using namespace Velkaris::Demo;

std::vector<QByteArray> LaunchEnvelopeCorpus()
{
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("файл %1 <&'+`\".txt").arg(i);
    return {
        LaunchEnvelope(1, LaunchRequest(QStringLiteral("/home/user"), QStringList{QStringLiteral("a.txt"), QStringLiteral("/tmp/b c.log")}, true)).Encode(),
        LaunchEnvelope(1, LaunchRequest(QStringLiteral("/"), QStringList{}, false)).Encode(),
        LaunchEnvelope(1, LaunchRequest(QStringLiteral("/home/пользователь"), many, true)).Encode(),
    };
}

TEST(LaunchMutation, DamagedEnvelopeDecodesOrIsRefused)
{
    ReaderCase readerCase;
    readerCase.Name = "launch-envelope";
    readerCase.Corpus = LaunchEnvelopeCorpus();
    readerCase.Read = [](const QByteArray& input) {
        if (const std::optional<LaunchEnvelope> envelope = LaunchEnvelope::Decode(input); envelope && envelope->Request)
            envelope->Request->Validate();
    };
    RunReader(readerCase);
}

// A whole message as the client sends it: the payload's length (4 bytes, big-endian), then
// the envelope.
QByteArray LaunchFrame(const QByteArray& envelope)
{
    const auto length = std::uint32_t(envelope.size());
    QByteArray frame(4, '\0');
    for (int i = 0; i < 4; ++i)
        frame[i] = char((length >> (8 * (3 - i))) & 0xFF);
    return frame + envelope;
}

TEST(LaunchMutation, DamagedMessageOnTheSocketReadsOrIsRefused)
{
    std::vector<QByteArray> corpus;
    for (const QByteArray& envelope : LaunchEnvelopeCorpus())
        corpus.push_back(LaunchFrame(envelope));
    ReaderCase readerCase;
    readerCase.Name = "launch-message";
    readerCase.Corpus = std::move(corpus);
    readerCase.RefusalKinds.push_back(Platform::ErrorKind::EndOfStream);
    readerCase.Read = [](const QByteArray& input) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("socketpair");
        const Platform::UniqueFd server(ends[0]);
        Platform::UniqueFd client(ends[1]);
        ::fcntl(server.Get(), F_SETFL, O_NONBLOCK);
        // The client writes the message and hangs up, as a client that sent everything
        // does. What the socket holds is written at once; the rest of a larger message is
        // written by a thread while the server reads.
        qsizetype sent = 0;
        while (sent < input.size()) {
            const ssize_t n = ::send(client.Get(), input.constData() + sent, std::size_t(input.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                break;
            sent += n;
        }
        std::thread writer;
        if (sent < input.size()) {
            writer = std::thread([&client, &input, sent]() mutable {
                while (sent < input.size()) {
                    const ssize_t n = ::send(client.Get(), input.constData() + sent, std::size_t(input.size() - sent), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
                ::shutdown(client.Get(), SHUT_WR);
            });
        } else {
            ::shutdown(client.Get(), SHUT_WR);
        }
        struct Join
        {
            std::thread& thread;
            Platform::UniqueFd& client;
            ~Join()
            {
                if (!thread.joinable())
                    return;
                ::shutdown(client.Get(), SHUT_RDWR); // a writer the server stopped reading ends
                thread.join();
            }
        } join{writer, client};
        LaunchPipe::ReadRequest(server.Get(), std::chrono::steady_clock::now() + std::chrono::seconds(2), {});
    };
    RunReader(readerCase);
}

} // namespace
} // namespace Velkaris::Testing::Mutation
