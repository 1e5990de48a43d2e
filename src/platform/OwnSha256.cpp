// Our own SHA-256. The carried libraries' check hashes about half a MiB on every start, before
// the first window, where the toolkit's generic implementation spends some 70 instructions a
// byte; a whole-file log search hashes hundreds of thousands of short lines, where OpenSSL's
// set-up of every digest costs more than the hashing. This one compresses with the
// processor's SHA instructions where it has them (x86-64 with the SHA extensions) and
// otherwise with a plain unrolled loop; both give the standard digest. Nothing is loaded or
// initialised for it, and a digest sets up nothing but its eight words of state.
#include "platform/Crypto.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace Velkaris::Demo::Platform {

namespace {

alignas(16) constexpr std::array<std::uint32_t, 64> RoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> InitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr std::size_t BlockSize = 64;

using Compress = void (*)(std::uint32_t* state, const unsigned char* blocks, std::size_t count);

std::uint32_t LoadBigEndian(const unsigned char* at) noexcept
{
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | std::uint32_t(at[3]);
}

// One round; the caller turns the eight words round by naming them in another order, so that
// nothing is moved between rounds.
inline void Round(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t& d, std::uint32_t e, std::uint32_t f,
                  std::uint32_t g, std::uint32_t& h, std::uint32_t constantPlusWord) noexcept
{
    const std::uint32_t t1 = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + (g ^ (e & (f ^ g))) + constantPlusWord;
    const std::uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (c & (a ^ b)));
    d += t1;
    h = t1 + t2;
}

void CompressPortably(std::uint32_t* state, const unsigned char* blocks, std::size_t count)
{
    for (; count > 0; --count, blocks += BlockSize) {
        std::array<std::uint32_t, 64> w;
        for (std::size_t i = 0; i < 16; ++i)
            w[i] = LoadBigEndian(blocks + 4 * i);
        for (std::size_t i = 16; i < 64; ++i) {
            const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (std::size_t i = 0; i < 64; i += 8) {
            Round(a, b, c, d, e, f, g, h, RoundConstants[i] + w[i]);
            Round(h, a, b, c, d, e, f, g, RoundConstants[i + 1] + w[i + 1]);
            Round(g, h, a, b, c, d, e, f, RoundConstants[i + 2] + w[i + 2]);
            Round(f, g, h, a, b, c, d, e, RoundConstants[i + 3] + w[i + 3]);
            Round(e, f, g, h, a, b, c, d, RoundConstants[i + 4] + w[i + 4]);
            Round(d, e, f, g, h, a, b, c, RoundConstants[i + 5] + w[i + 5]);
            Round(c, d, e, f, g, h, a, b, RoundConstants[i + 6] + w[i + 6]);
            Round(b, c, d, e, f, g, h, a, RoundConstants[i + 7] + w[i + 7]);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if defined(__x86_64__)

// The SHA instructions keep the state as two halves, (A, B, E, F) and (C, D, G, H), and do two
// rounds per instruction; the message schedule takes two more per four words.
#define VELKARIS_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

struct ShaLanes
{
    __m128i abef;
    __m128i cdgh;
};

VELKARIS_SHA_TARGET inline ShaLanes ToShaLayout(const std::uint32_t* state) noexcept
{
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    return {_mm_alignr_epi8(cdab, efgh, 8), _mm_blend_epi16(efgh, cdab, 0xF0)};
}

VELKARIS_SHA_TARGET inline void FromShaLayout(const ShaLanes& lanes, std::uint32_t* state) noexcept
{
    const __m128i feba = _mm_shuffle_epi32(lanes.abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(lanes.cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// One block for each of N states, their rounds interleaved: a round waits for the one before
// it, so a single text leaves most of the instructions' throughput unused.
template <std::size_t N>
VELKARIS_SHA_TARGET inline void CompressSideBySide(ShaLanes* const* states, const unsigned char* const* blocks) noexcept
{
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    ShaLanes now[N];
    __m128i words[N][16];
    for (std::size_t n = 0; n < N; ++n)
        now[n] = *states[n];
    for (std::size_t group = 0; group < 16; ++group) {
        const __m128i key = _mm_load_si128(reinterpret_cast<const __m128i*>(RoundConstants.data() + 4 * group));
        for (std::size_t n = 0; n < N; ++n) {
            __m128i* w = words[n];
            if (group < 4) {
                w[group] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[n] + 16 * group)), byteSwap);
            } else {
                const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w[group - 4], w[group - 3]),
                                                      _mm_alignr_epi8(w[group - 1], w[group - 2], 4));
                w[group] = _mm_sha256msg2_epu32(partial, w[group - 1]);
            }
            __m128i keyed = _mm_add_epi32(w[group], key);
            now[n].cdgh = _mm_sha256rnds2_epu32(now[n].cdgh, now[n].abef, keyed);
            keyed = _mm_shuffle_epi32(keyed, 0x0E);
            now[n].abef = _mm_sha256rnds2_epu32(now[n].abef, now[n].cdgh, keyed);
        }
    }
    for (std::size_t n = 0; n < N; ++n) {
        states[n]->abef = _mm_add_epi32(now[n].abef, states[n]->abef);
        states[n]->cdgh = _mm_add_epi32(now[n].cdgh, states[n]->cdgh);
    }
}

VELKARIS_SHA_TARGET void CompressWithShaInstructions(std::uint32_t* state, const unsigned char* blocks, std::size_t count)
{
    ShaLanes lanes = ToShaLayout(state);
    ShaLanes* const states[1] = {&lanes};
    for (; count > 0; --count, blocks += BlockSize)
        CompressSideBySide<1>(states, &blocks);
    FromShaLayout(lanes, state);
}

bool ProcessorHasShaInstructions() noexcept
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

#endif

Compress ChosenCompression() noexcept
{
#if defined(__x86_64__)
    static const Compress chosen = ProcessorHasShaInstructions() ? &CompressWithShaInstructions : &CompressPortably;
    return chosen;
#else
    return &CompressPortably;
#endif
}

// Writes the state as the digest's 32 big-endian bytes.
void StoreDigest(const std::array<std::uint32_t, 8>& state, unsigned char* digest) noexcept
{
    for (std::size_t i = 0; i < 8; ++i) {
        const std::uint32_t word = state[i];
        digest[4 * i] = static_cast<unsigned char>(word >> 24);
        digest[4 * i + 1] = static_cast<unsigned char>(word >> 16);
        digest[4 * i + 2] = static_cast<unsigned char>(word >> 8);
        digest[4 * i + 3] = static_cast<unsigned char>(word);
    }
}

// Writes the last `size` (< 64) bytes of a message of `length` bytes in all into `last`, with
// the padding and the length after them: one block, or two when fewer than nine bytes are
// left. Returns the number of blocks.
std::size_t PadLast(std::array<unsigned char, 2 * BlockSize>& last, const unsigned char* bytes, std::size_t size,
                    std::uint64_t length) noexcept
{
    last.fill(0);
    if (size > 0)
        std::memcpy(last.data(), bytes, size);
    last[size] = 0x80;
    const std::size_t blocks = size + 9 > BlockSize ? 2 : 1;
    const std::uint64_t bits = length * 8;
    for (std::size_t i = 0; i < 8; ++i)
        last[blocks * BlockSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    return blocks;
}

void CompressLast(Compress compress, std::uint32_t* state, const unsigned char* bytes, std::size_t size, std::uint64_t length)
{
    std::array<unsigned char, 2 * BlockSize> last;
    compress(state, last.data(), PadLast(last, bytes, size, length));
}

#if defined(__x86_64__)

// Up to four texts at a time side by side: each text's blocks are its whole blocks, then the
// one or two that PadLast makes; texts of different lengths drop out as they end.
VELKARIS_SHA_TARGET void HashSideBySide(std::span<const std::span<const std::byte>> texts,
                                        std::span<std::array<std::byte, 32>> digests) noexcept
{
    constexpr std::size_t Lanes = 4;
    for (std::size_t first = 0; first < texts.size(); first += Lanes) {
        const std::size_t count = std::min(Lanes, texts.size() - first);
        ShaLanes lanes[Lanes];
        std::array<unsigned char, 2 * BlockSize> last[Lanes];
        const unsigned char* data[Lanes];
        std::size_t whole[Lanes];
        std::size_t total[Lanes];
        std::size_t most = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::span<const std::byte> text = texts[first + k];
            data[k] = reinterpret_cast<const unsigned char*>(text.data());
            whole[k] = text.size() / BlockSize;
            total[k] = whole[k] + PadLast(last[k], data[k] + whole[k] * BlockSize, text.size() % BlockSize, text.size());
            most = std::max(most, total[k]);
            lanes[k] = ToShaLayout(InitialState.data());
        }
        for (std::size_t block = 0; block < most; ++block) {
            ShaLanes* states[Lanes];
            const unsigned char* blocks[Lanes];
            std::size_t active = 0;
            for (std::size_t k = 0; k < count; ++k) {
                if (block >= total[k])
                    continue;
                states[active] = &lanes[k];
                blocks[active] = block < whole[k] ? data[k] + block * BlockSize : last[k].data() + (block - whole[k]) * BlockSize;
                ++active;
            }
            switch (active) {
            case 4: CompressSideBySide<4>(states, blocks); break;
            case 3: CompressSideBySide<3>(states, blocks); break;
            case 2: CompressSideBySide<2>(states, blocks); break;
            default: CompressSideBySide<1>(states, blocks); break;
            }
        }
        for (std::size_t k = 0; k < count; ++k) {
            alignas(16) std::array<std::uint32_t, 8> state;
            FromShaLayout(lanes[k], state.data());
            StoreDigest(state, reinterpret_cast<unsigned char*>(digests[first + k].data()));
        }
    }
}

#endif

// One digest in progress: whole blocks go straight from the caller's bytes, the rest waits in
// a block of its own.
class Digest
{
public:
    explicit Digest(Compress compress) : m_compress(compress), m_state(InitialState) {}

    void Update(const unsigned char* bytes, std::size_t size)
    {
        m_length += size;
        if (m_buffered > 0) {
            const std::size_t taken = std::min(size, BlockSize - m_buffered);
            std::memcpy(m_buffer.data() + m_buffered, bytes, taken);
            m_buffered += taken;
            bytes += taken;
            size -= taken;
            if (m_buffered < BlockSize)
                return;
            m_compress(m_state.data(), m_buffer.data(), 1);
            m_buffered = 0;
        }
        const std::size_t whole = size / BlockSize;
        if (whole > 0)
            m_compress(m_state.data(), bytes, whole);
        bytes += whole * BlockSize;
        size -= whole * BlockSize;
        std::memcpy(m_buffer.data(), bytes, size);
        m_buffered = size;
    }

    QByteArray Final()
    {
        CompressLast(m_compress, m_state.data(), m_buffer.data(), m_buffered, m_length);
        QByteArray digest(32, Qt::Uninitialized);
        StoreDigest(m_state, reinterpret_cast<unsigned char*>(digest.data()));
        return digest;
    }

private:
    Compress m_compress;
    alignas(16) std::array<std::uint32_t, 8> m_state;
    std::array<unsigned char, BlockSize> m_buffer {};
    std::size_t m_buffered = 0;
    std::uint64_t m_length = 0;
};

QByteArray HashWith(Compress compress, const QByteArray& bytes)
{
    Digest digest(compress);
    digest.Update(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()));
    return digest.Final();
}

} // namespace

QByteArray OwnSha256::Hash(const QByteArray& bytes)
{
    return HashWith(ChosenCompression(), bytes);
}

void OwnSha256::HashEach(std::span<const std::span<const std::byte>> texts, std::span<std::array<std::byte, 32>> digests) noexcept
{
#if defined(__x86_64__)
    if (ChosenCompression() == &CompressWithShaInstructions) {
        HashSideBySide(texts, digests);
        return;
    }
#endif
    for (std::size_t k = 0; k < texts.size(); ++k)
        HashInto(texts[k], digests[k]);
}

void OwnSha256::HashInto(std::span<const std::byte> bytes, std::span<std::byte, 32> digest) noexcept
{
    const Compress compress = ChosenCompression();
    alignas(16) std::array<std::uint32_t, 8> state = InitialState;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / BlockSize;
    if (whole > 0)
        compress(state.data(), data, whole);
    CompressLast(compress, state.data(), data + whole * BlockSize, bytes.size() - whole * BlockSize, bytes.size());
    StoreDigest(state, reinterpret_cast<unsigned char*>(digest.data()));
}

QByteArray OwnSha256::HashPortably(const QByteArray& bytes)
{
    return HashWith(&CompressPortably, bytes);
}

QByteArray OwnSha256::HashFile(const QString& path)
{
    constexpr std::size_t BufferSize = 65'536;
    UniqueFd fd = OpenForRead(path);
    Digest digest(ChosenCompression());
    const auto buffer = std::make_unique<std::byte[]>(BufferSize);
    for (;;) {
        const std::size_t read = ReadSome(fd.Get(), std::span(buffer.get(), BufferSize));
        if (read == 0)
            break;
        digest.Update(reinterpret_cast<const unsigned char*>(buffer.get()), read);
    }
    return digest.Final();
}

} // namespace Velkaris::Demo::Platform
