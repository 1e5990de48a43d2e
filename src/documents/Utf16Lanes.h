#pragma once

// Eight UTF-16 units in one SSE2 register, as the decoders and encoders handle them.
#if defined(__SSE2__)
#include <emmintrin.h>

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

} // namespace Velkaris::Demo::Utf16Lanes
#endif
