#pragma once

// Eight UTF-16 units in one SSE2 register, as the decoders and encoders handle them.
#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

namespace Velkaris::Demo::Utf16Lanes {

// Any of the eight units in D800..DFFF?
inline bool HasSurrogate(__m128i v)
{
    const __m128i top = _mm_and_si128(v, _mm_set1_epi16(short(0xF800)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(top, _mm_set1_epi16(short(0xD800)))) != 0;
}

// Each unit's two bytes swapped: little-endian units to big-endian and back.
inline __m128i SwapBytes16(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// When the sixteen bytes at p are all ASCII, widens them into sixteen units at o and says so;
// otherwise writes nothing.
inline bool WidenAscii16(const std::uint8_t* p, char16_t* o)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(bytes) != 0)
        return false;
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zero));
    return true;
}

} // namespace Velkaris::Demo::Utf16Lanes
#endif
