// gen-log KIND OUTPUT [SIZE]
// Writes a test log, the same bytes on every run. KIND is one of:
//   typical       lines like "2026-12-13 10:00:00.123 [INFO] svc-07 user=… latency_ms=… op=req-…
//                 status=200 …", about 127 bytes each (default 1 GiB)
//   long-line     one line of SIZE bytes (default 2 GiB)
//   empty-crlf    SIZE empty CR LF lines (default 10,000,000)
//   mixed-breaks  typical lines ended by LF, CR LF or CR at random (default 64 MiB)
//   invalid-utf8  typical lines, a quarter with invalid UTF-8 sequences (default 64 MiB)
//   utf16le       typical lines in UTF-16LE with a byte-order mark (default 64 MiB)
//   cp1251        typical lines in code page 1251 (default 64 MiB)
// SIZE is in bytes (a suffix K, M or G multiplies by 1024s), or a count for empty-crlf.
// OUTPUT "-" writes to standard output.

#include "LogGenerator.h"

#include <cstdlib>
#include <string>

namespace {

std::uint64_t ParseSize(const char* text)
{
    char* end = nullptr;
    std::uint64_t value = std::strtoull(text, &end, 10);
    if (end != nullptr && (*end == 'K' || *end == 'k'))
        value <<= 10;
    else if (end != nullptr && (*end == 'M' || *end == 'm'))
        value <<= 20;
    else if (end != nullptr && (*end == 'G' || *end == 'g'))
        value <<= 30;
    return value;
}

std::uint64_t DefaultSize(const std::string& kind)
{
    if (kind == "typical")
        return 1ull << 30;
    if (kind == "long-line")
        return 2ull << 30;
    if (kind == "empty-crlf")
        return 10000000;
    return 64ull << 20;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: gen-log typical|long-line|empty-crlf|mixed-breaks|invalid-utf8|utf16le|cp1251 OUTPUT [SIZE]\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::string output = argv[2];
    const std::uint64_t size = argc == 4 ? ParseSize(argv[3]) : DefaultSize(kind);
    std::FILE* file = output == "-" ? stdout : std::fopen(output.c_str(), "wb");
    if (file == nullptr) {
        std::perror(output.c_str());
        return 1;
    }
    const bool known = Velkaris::Bench::LogGenerator::Generate(kind, size, file);
    const bool failed = std::ferror(file) != 0;
    if (file != stdout && std::fclose(file) != 0)
        return 1;
    if (!known) {
        std::fprintf(stderr, "gen-log: unknown kind %s\n", kind.c_str());
        return 2;
    }
    return failed ? 1 : 0;
}
