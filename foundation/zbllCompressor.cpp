#include "foundation/zbllCompressor.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// ---------------------------------------------------------------------------
// Registry

struct TRegistry {
  std::mutex Lock;  // serialises changes and guards Names
  std::array<std::atomic<TzbCompressorClass>, 256> Classes{};
  std::array<std::string, 256> Names;
};

TRegistry& Registry() {
  static TRegistry sRegistry;
  return sRegistry;
}

// ---------------------------------------------------------------------------
// zlib

// zlib's working memory. Deflate asks for about a quarter megabyte in five
// blocks at every call, inflate for some 40 KB: as large blocks of the engine
// allocator they would be mapped and unmapped on every call. Each thread
// keeps one area from call to call instead; a call cuts its blocks from it
// in order and leaves it empty (zlib's End routine frees every block). What
// does not fit comes from the engine allocator, and the area grows to the
// whole of that call's need before the next one. zlib is C: nothing may be
// thrown through it, and it answers a nil block with Z_MEM_ERROR.
class TZlibArea {
 public:
  TZlibArea() = default;
  TZlibArea(const TZlibArea&) = delete;
  TZlibArea& operator=(const TZlibArea&) = delete;
  ~TZlibArea() { zbFreeMem(fBase); }

  // Marks the start of a call, growing the area to what the last call
  // needed. Keeps the old area when a larger one cannot be had.
  void BeginCall() noexcept {
    fUsed = 0;
    if (fNeed > fSize && fNeed <= kMaxBytes) {
      try {
        void* larger = zbGetMemPtr(static_cast<int64_t>(fNeed));
        zbFreeMem(fBase);
        fBase = static_cast<unsigned char*>(larger);
        fSize = fNeed;
      } catch (...) {
      }
    }
    fNeed = 0;
  }

  void* Take(uInt aItems, uInt aSize) noexcept {
    const uint64_t bytes = static_cast<uint64_t>(aItems) * aSize;
    const uint64_t rounded = (bytes + kAlign - 1) & ~uint64_t(kAlign - 1);
    fNeed += rounded;
    if (rounded <= fSize - fUsed) {
      void* p = fBase + fUsed;
      fUsed += rounded;
      return p;
    }
    try {
      return zbGetMemPtr(static_cast<int64_t>(bytes));
    } catch (...) {
      return Z_NULL;
    }
  }

  // Blocks of the area go with the call.
  void Give(voidpf aP) noexcept {
    auto* p = static_cast<unsigned char*>(aP);
    if (p >= fBase && p < fBase + fSize) return;
    try {
      zbFreeMem(aP);
    } catch (...) {
      // zlib gives back only what it was given: not reached.
    }
  }

 private:
  static constexpr uint64_t kAlign = 64;
  // Far above what zlib's default window and memory level ask for.
  static constexpr uint64_t kMaxBytes = 1 << 20;

  unsigned char* fBase = nullptr;
  uint64_t fSize = 0;
  uint64_t fUsed = 0;
  uint64_t fNeed = 0;  // the current call's blocks so far
};

thread_local TZlibArea tZlibArea;

voidpf ZAlloc(voidpf aArea, uInt aItems, uInt aSize) noexcept {
  return static_cast<TZlibArea*>(aArea)->Take(aItems, aSize);
}

void ZFree(voidpf aArea, voidpf aP) noexcept { static_cast<TZlibArea*>(aArea)->Give(aP); }

z_stream NewStream(const void* aSource, uint32_t aSourceSize, void* aTarget, uint32_t aTargetSize) {
  z_stream s{};
  tZlibArea.BeginCall();
  s.zalloc = ZAlloc;
  s.zfree = ZFree;
  s.opaque = &tZlibArea;
  s.next_in = static_cast<Bytef*>(const_cast<void*>(aSource));
  s.avail_in = aSourceSize;
  s.next_out = static_cast<Bytef*>(aTarget);
  s.avail_out = aTargetSize;
  return s;
}

[[noreturn]] void RaiseSizeMismatch(uint32_t aProduced, uint32_t aExpected, bool aZlib) {
  static constexpr const char* kText = "Compressed data expand to %u bytes instead of %u";
  if (aZlib) throw EzDecompressionError(kText, {aProduced, aExpected});
  throw EzbCompressorException(kText, {aProduced, aExpected});
}

// ---------------------------------------------------------------------------
// Unit start and end: zlib levels 1 to 9, then run-length.

const char* const kZipNames[9] = {"zLib (1) Best speed", "zLib (2)", "zLib (3)",
                                  "zLib (4)",            "zLib (5)", "zLib (6)",
                                  "zLib (7)",            "zLib (8)", "zLib (9) Best Compression"};

const TzbCompressorClass kZipClasses[9] = {
    TzbZipCompressor1::CompressorClass(), TzbZipCompressor2::CompressorClass(),
    TzbZipCompressor3::CompressorClass(), TzbZipCompressor4::CompressorClass(),
    TzbZipCompressor5::CompressorClass(), TzbZipCompressor6::CompressorClass(),
    TzbZipCompressor7::CompressorClass(), TzbZipCompressor8::CompressorClass(),
    TzbZipCompressor9::CompressorClass()};

constexpr uint8_t kRleId = 10;

struct TCompressorUnit {
  TCompressorUnit() {
    for (uint8_t i = 0; i < 9; ++i) zbRegisterCompressor(kZipClasses[i], i + 1, kZipNames[i]);
    zbRegisterCompressor(TzbRleCompressor::CompressorClass(), kRleId, "RLE");
  }
  ~TCompressorUnit() {
    zbUnregisterCompressor(TzbRleCompressor::CompressorClass());
    for (int i = 8; i >= 0; --i) zbUnregisterCompressor(kZipClasses[i]);
  }
};

const TCompressorUnit sCompressorUnit;

}  // namespace

// ---------------------------------------------------------------------------

void zbRegisterCompressor(TzbCompressorClass aClass, uint8_t aId, const std::string& aName) {
  if (aId == 0) throw EzbCompressorException("Compressor id 0 stands for uncompressed data");
  TRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  if (r.Classes[aId].load(std::memory_order_relaxed) != nullptr)
    throw EzbCompressorException("Compressor already registered");
  r.Names[aId] = aName;
  r.Classes[aId].store(aClass, std::memory_order_release);
}

void zbUnregisterCompressor(TzbCompressorClass aClass) {
  if (aClass == nullptr) return;
  TRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  for (size_t id = 1; id < r.Classes.size(); ++id)
    if (r.Classes[id].load(std::memory_order_relaxed) == aClass)
      r.Classes[id].store(nullptr, std::memory_order_release);
}

TzbCompressorClass zbGetCompressorClass(uint8_t aId) noexcept {
  return Registry().Classes[aId].load(std::memory_order_acquire);
}

std::string zbGetCompressorName(uint8_t aId) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  return r.Names[aId];
}

// ---------------------------------------------------------------------------
// zlib

uint32_t TzbZipCompressor::Compress(const void* aSource, void* aTarget, uint32_t aSize) const {
  // Nothing fits into no room; zlib would call that a buffer error.
  if (aSize == 0) return zbCompressNoFit;
  z_stream s = NewStream(aSource, aSize, aTarget, aSize);
  int rc = deflateInit(&s, GetCompressionLevel());
  if (rc < 0) throw EzCompressionError(zError(rc));
  rc = deflate(&s, Z_FINISH);
  const int endRc = deflateEnd(&s);
  if (rc < 0) throw EzCompressionError(zError(rc));
  if (rc != Z_STREAM_END || endRc < 0) return zbCompressNoFit;
  return static_cast<uint32_t>(s.total_out);
}

void TzbZipCompressor::Uncompress(const void* aSource, void* aTarget, uint32_t aSourceSize,
                                  uint32_t aTargetSize) const {
  // zlib refuses a nil output even when no room is asked for.
  Bytef noRoom = 0;
  z_stream s = NewStream(aSource, aSourceSize, aTargetSize == 0 ? &noRoom : aTarget, aTargetSize);
  int rc = inflateInit(&s);
  if (rc < 0) throw EzDecompressionError(zError(rc));
  rc = inflate(&s, Z_NO_FLUSH);
  const int endRc = inflateEnd(&s);
  if (rc < 0) throw EzDecompressionError(zError(rc));
  if (endRc < 0) throw EzDecompressionError(zError(endRc));
  if (rc != Z_STREAM_END) throw EzDecompressionError("Not enough space to uncompress buffer");
  if (s.total_out != aTargetSize) RaiseSizeMismatch(static_cast<uint32_t>(s.total_out), aTargetSize, true);
  // The body length is known exactly; bytes after the stream mean damage.
  if (s.avail_in != 0) throw EzDecompressionError("Compressed data continue after the end of the stream");
}

// ---------------------------------------------------------------------------
// Run-length

uint32_t TzbRleCompressor::Compress(const void* aSource, void* aTarget, uint32_t aSize) const {
  const auto* src = static_cast<const uint8_t*>(aSource);
  auto* dst = static_cast<uint8_t*>(aTarget);
  uint32_t in = 0;
  uint32_t out = 0;
  while (in < aSize && out < aSize) {
    const uint8_t b = src[in];
    const uint32_t limit = std::min<uint32_t>(255, aSize - in);
    uint32_t n = 1;
    while (n < limit && src[in + n] == b) ++n;
    if (b == Escape) {
      dst[out++] = Escape;
      dst[out++] = static_cast<uint8_t>(n);
      dst[out++] = Escape;
    } else if (n == 1) {
      dst[out++] = b;
    } else if (n == 2) {
      dst[out++] = b;
      dst[out++] = b;
    } else {
      dst[out++] = Escape;
      dst[out++] = static_cast<uint8_t>(n);
      dst[out++] = b;
    }
    in += n;
  }
  return out;
}

void TzbRleCompressor::Uncompress(const void* aSource, void* aTarget, uint32_t aSourceSize,
                                  uint32_t aTargetSize) const {
  const auto* src = static_cast<const uint8_t*>(aSource);
  auto* dst = static_cast<uint8_t*>(aTarget);
  uint32_t in = 0;
  uint32_t out = 0;
  while (in < aSourceSize) {
    const uint8_t b = src[in];
    uint32_t n = 1;
    uint8_t value = b;
    if (b == Escape) {
      if (aSourceSize - in < 3) throw EzbCompressorException("Compressed data end inside a run");
      n = src[in + 1];
      value = src[in + 2];
      in += 3;
    } else {
      ++in;
    }
    if (n > aTargetSize - out)
      throw EzbCompressorException("Compressed data expand beyond %u bytes", {aTargetSize});
    if (n != 0) std::memset(dst + out, value, n);
    out += n;
  }
  if (out != aTargetSize) RaiseSizeMismatch(out, aTargetSize, false);
}
