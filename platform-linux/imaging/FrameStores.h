// Vector stores into the frame being drawn, as against into rows kept for the next step.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "platform-linux/imaging/VectorPath.h"

namespace velt::platform {

// Where a kernel's results go. The frame goes to another process and is never read back here, and
// by the next frame its buffer has long left the caches: ordinary stores would first read every
// line of it from memory. Streaming stores write whole lines without reading them, and leave the
// cache to the band's rows and the camera picture. Kept rows are read again at once, so they take
// ordinary stores.
enum class Into { keptRow, frame };

template <Into into>
__attribute__((target("avx2"))) inline void store32(uint8_t* out, __m256i bytes) {
  if (into == Into::frame && reinterpret_cast<uintptr_t>(out) % 32 == 0)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out), bytes);
  else
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
}

template <Into into>
VELT_AVX512 inline void store64(uint8_t* out, __m512i bytes) {
  if (into == Into::frame && reinterpret_cast<uintptr_t>(out) % 64 == 0)
    _mm512_stream_si512(reinterpret_cast<__m512i*>(out), bytes);
  else
    _mm512_storeu_si512(out, bytes);
}

// Streaming stores are weakly ordered: a frame's must all have landed before another thread or
// process is told of it.
inline void finishFrameStores() { _mm_sfence(); }

}  // namespace velt::platform
