// SHA-256 for the steps before the first window: the carried libraries' check hashes about
// half a MiB on every start, and the toolkit's generic implementation spends some 70
// instructions a byte on it. This one compresses with the processor's SHA instructions where
// it has them (x86-64 with the SHA extensions) and otherwise with a plain unrolled loop; both
// give the standard digest. Nothing is loaded or initialised for it.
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

// The SHA path reads these four at a time with an aligned load, which requires the 16-byte
// alignment.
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

// Assembling the word from single bytes makes the result independent of the host's byte order and
// the pointer's alignment: 01 02 03 04 gives 0x01020304.
std::uint32_t LoadBigEndian(const unsigned char* at) noexcept
{
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | std::uint32_t(at[3]);
}

// Updates the eight state words in place, block after block, so a message may be split over
// several calls at block boundaries. A count of 0 leaves the state unchanged.
void CompressPortably(std::uint32_t* state, const unsigned char* blocks, std::size_t count)
{
    for (; count > 0; --count, blocks += BlockSize) {
        std::array<std::uint32_t, 64> w;
        for (std::size_t i = 0; i < 16; ++i)
            w[i] = LoadBigEndian(blocks + 4 * i);
        // Expands the block's 16 words to 64; each new word needs only words up to 16 places back,
        // so one ascending pass is enough.
        for (std::size_t i = 16; i < 64; ++i) {
            const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (std::size_t i = 0; i < 64; ++i) {
            const std::uint32_t t1 = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + ((e & f) ^ (~e & g))
                                     + RoundConstants[i] + w[i];
            const std::uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The shift runs from h down to a so that each word is copied before it is
            // overwritten; e must take d before d takes c.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding to the state from before the block, not replacing it, chains this block to the
        // ones before.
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
__attribute__((target("sha,sse4.1,ssse3"))) void CompressWithShaInstructions(std::uint32_t* state,
                                                                             const unsigned char* blocks, std::size_t count)
{
    // Reverses the bytes within each 32-bit lane, the vector counterpart of LoadBigEndian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // Register names list lanes from high to low, so a loaded state reads d, c, b, a. Swapping
    // neighbours in one half and reversing the other lets the next two steps join a, b with e, f
    // and c, d with g, h.
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; count > 0; --count, blocks += BlockSize) {
        // Kept because the rounds overwrite both halves, and the block's result is the sum of old
        // and new.
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i words[16];
        for (std::size_t group = 0; group < 16; ++group) {
            if (group < 4) {
                words[group] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)), byteSwap);
            } else {
                // Four schedule words at once: msg1 supplies the words 16 back plus s0 of those 15
                // back, the alignr picks the words 7 back, and msg2 adds s1, including for the
                // upper two words, which depend on the lower two just made.
                const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(words[group - 4], words[group - 3]),
                                                      _mm_alignr_epi8(words[group - 1], words[group - 2], 4));
                words[group] = _mm_sha256msg2_epu32(partial, words[group - 1]);
            }
            // Group 0 uses constants 0 to 3, group 15 uses 60 to 63.
            __m128i keyed = _mm_add_epi32(words[group], _mm_load_si128(reinterpret_cast<const __m128i*>(RoundConstants.data() + 4 * group)));
            // After two rounds the old abef is exactly the new cdgh, so the result goes into the
            // other variable and the roles swap. The second pair of rounds swaps them back.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, keyed);
            // The round instruction reads only the low two lanes, so the upper two sums are moved
            // down for the second pair.
            keyed = _mm_shuffle_epi32(keyed, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, keyed);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    // Undoes the layout change from the top, so that state is again a to h in memory order, as
    // CompressPortably and Final expect.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

bool ProcessorHasShaInstructions() noexcept
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Returns 0 when the processor doesn't offer the leaf, which counts as having no SHA
    // instructions.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    // All three are required, because CompressWithShaInstructions is compiled for all three and
    // would stop on an illegal instruction if one were absent.
    return ssse3 && sse41 && sha;
}

#endif

Compress ChosenCompression() noexcept
{
#if defined(__x86_64__)
    // The processor is queried once; later calls reuse the choice.
    static const Compress chosen = ProcessorHasShaInstructions() ? &CompressWithShaInstructions : &CompressPortably;
    return chosen;
#else
    return &CompressPortably;
#endif
}

// One digest in progress: whole blocks go straight from the caller's bytes, the rest waits in
// a block of its own.
class StartupDigest
{
public:
    explicit StartupDigest(Compress compress) : m_compress(compress), m_state(InitialState) {}

    // Takes pieces of any size; the digest doesn't depend on how the message is cut. With 40 bytes
    // waiting and 100 arriving, 24 complete the waiting block, 64 are compressed directly and 12
    // are kept.
    void Update(const unsigned char* bytes, std::size_t size)
    {
        m_length += size;
        if (m_buffered > 0) {
            const std::size_t taken = std::min(size, BlockSize - m_buffered);
            std::memcpy(m_buffer.data() + m_buffered, bytes, taken);
            m_buffered += taken;
            bytes += taken;
            size -= taken;
            // The input is used up and the block still has room. Going on would reset the count of
            // waiting bytes to 0 and lose them.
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

    // Pads and compresses in the object's own buffer and state, so it can be called once and no
    // Update may follow.
    QByteArray Final()
    {
        const std::uint64_t bits = m_length * 8;
        // There is room for this byte, since Update leaves at most 63 waiting.
        m_buffer[m_buffered++] = 0x80;
        // The length needs the last 8 bytes of a block. With 55 bytes waiting, the marker makes 56
        // and the length just fits; with 56 it makes 57, so this block is zero-filled and the
        // length goes into another.
        if (m_buffered > BlockSize - 8) {
            std::memset(m_buffer.data() + m_buffered, 0, BlockSize - m_buffered);
            m_compress(m_state.data(), m_buffer.data(), 1);
            m_buffered = 0;
        }
        std::memset(m_buffer.data() + m_buffered, 0, BlockSize - 8 - m_buffered);
        // Writes the bit count big-endian: the lowest byte lands at index 63, the highest at 56.
        for (std::size_t i = 0; i < 8; ++i)
            m_buffer[BlockSize - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
        m_compress(m_state.data(), m_buffer.data(), 1);

        QByteArray digest(32, Qt::Uninitialized);
        for (std::size_t i = 0; i < 8; ++i) {
            const std::uint32_t word = m_state[i];
            digest[qsizetype(4 * i)] = char(word >> 24);
            digest[qsizetype(4 * i + 1)] = char(word >> 16);
            digest[qsizetype(4 * i + 2)] = char(word >> 8);
            digest[qsizetype(4 * i + 3)] = char(word);
        }
        return digest;
    }

private:
    Compress m_compress;
    alignas(16) std::array<std::uint32_t, 8> m_state;
    std::array<unsigned char, BlockSize> m_buffer {};
    // Between calls this stays in 0 to 63, as a full block is compressed at once.
    std::size_t m_buffered = 0;
    std::uint64_t m_length = 0;
};

QByteArray HashWith(Compress compress, const QByteArray& bytes)
{
    StartupDigest digest(compress);
    digest.Update(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()));
    return digest.Final();
}

} // namespace

QByteArray StartupSha256::Hash(const QByteArray& bytes)
{
    return HashWith(ChosenCompression(), bytes);
}

// Gives the same digest as Hash but bypasses the processor check, so the plain loop also runs
// where SHA instructions exist.
QByteArray StartupSha256::HashPortably(const QByteArray& bytes)
{
    return HashWith(&CompressPortably, bytes);
}

QByteArray StartupSha256::HashFile(const QString& path)
{
    // A full read is 1,024 whole blocks, which Update compresses without copying while nothing is
    // waiting.
    constexpr std::size_t BufferSize = 65'536;
    UniqueFd fd = OpenForRead(path);
    StartupDigest digest(ChosenCompression());
    const auto buffer = std::make_unique<std::byte[]>(BufferSize);
    for (;;) {
        const std::size_t read = ReadSome(fd.Get(), std::span(buffer.get(), BufferSize));
        // A read of 0 bytes ends the loop; a short read doesn't, and Update carries its remainder
        // over.
        if (read == 0)
            break;
        digest.Update(reinterpret_cast<const unsigned char*>(buffer.get()), read);
    }
    return digest.Final();
}

} // namespace Velkaris::Demo::Platform
