#pragma once
// Compressors of message bodies. A compressor is a class whose operations
// are class operations; the transports carry its one-byte id in the message
// header and the receiver decompresses with the class registered under the
// same id. Ids 1 to 9 are zlib at that level, 10 the engine's run-length
// coding; 0 means uncompressed and has no class.
//
// The class reference of a compressor class is its one constant object,
// CompressorClass(); nothing else creates one. The object holds no state, so
// any number of threads use it at once.

#include <cstdint>
#include <string>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllException.h"

ZB_DECLARE_ENGINE_EXCEPTION(EzbCompressorException);
// zlib reported an error; the message is zlib's text for it.
ZB_DECLARE_EXCEPTION(EzLibError, EzbCompressorException);
ZB_DECLARE_EXCEPTION(EzCompressionError, EzLibError);
ZB_DECLARE_EXCEPTION(EzDecompressionError, EzLibError);

// Declares a compressor class: its class reference and the constructor only
// that reference may use. Place it first in the class body.
#define ZB_COMPRESSOR_CLASS(Name, Parent)                 \
  ZB_CLASS(Name, Parent)                                  \
  static const Name* CompressorClass() noexcept {         \
    static const Name sClass{};                           \
    return &sClass;                                       \
  }                                                       \
                                                          \
 protected:                                               \
  Name() noexcept = default;                              \
                                                          \
 public:

class TzbBaseCompressor : public TzbObject {
  ZB_CLASS(TzbBaseCompressor, TzbObject)

 public:
  // Writes the compressed form of aSize bytes into aTarget, which holds at
  // least aSize + 2 bytes, and returns its length. A result not below aSize
  // means that compression does not pay: the caller sends the data as they
  // are and the target's content is of no use.
  virtual uint32_t Compress(const void* aSource, void* aTarget, uint32_t aSize) const = 0;
  // Restores exactly aTargetSize bytes (the original length) from the
  // aSourceSize compressed bytes. Input that is damaged, truncated, or does
  // not come to exactly aTargetSize bytes raises an EzbCompressorException;
  // neither buffer is accessed outside its size.
  virtual void Uncompress(const void* aSource, void* aTarget, uint32_t aSourceSize,
                          uint32_t aTargetSize) const = 0;

 protected:
  TzbBaseCompressor() noexcept = default;
};

using TzbCompressorClass = const TzbBaseCompressor*;

// What Compress returns when zlib could not finish within the room allowed.
inline constexpr uint32_t zbCompressNoFit = 0xFFFFFFFFu;

// zlib: the zlib container, output limited to the input's size.
class TzbZipCompressor : public TzbBaseCompressor {
  ZB_COMPRESSOR_CLASS(TzbZipCompressor, TzbBaseCompressor)

 public:
  // -1: zlib's default level.
  virtual int32_t GetCompressionLevel() const noexcept { return -1; }

  // zbCompressNoFit when the stream does not end within aSize bytes.
  uint32_t Compress(const void* aSource, void* aTarget, uint32_t aSize) const override;
  void Uncompress(const void* aSource, void* aTarget, uint32_t aSourceSize,
                  uint32_t aTargetSize) const override;
};

#define ZB_DETAIL_ZIP_COMPRESSOR(Level)                                                \
  class TzbZipCompressor##Level : public TzbZipCompressor {                            \
    ZB_COMPRESSOR_CLASS(TzbZipCompressor##Level, TzbZipCompressor)                     \
    int32_t GetCompressionLevel() const noexcept override { return Level; }            \
  };

ZB_DETAIL_ZIP_COMPRESSOR(1)
ZB_DETAIL_ZIP_COMPRESSOR(2)
ZB_DETAIL_ZIP_COMPRESSOR(3)
ZB_DETAIL_ZIP_COMPRESSOR(4)
ZB_DETAIL_ZIP_COMPRESSOR(5)
ZB_DETAIL_ZIP_COMPRESSOR(6)
ZB_DETAIL_ZIP_COMPRESSOR(7)
ZB_DETAIL_ZIP_COMPRESSOR(8)
ZB_DETAIL_ZIP_COMPRESSOR(9)
#undef ZB_DETAIL_ZIP_COMPRESSOR

// Run-length coding with the escape byte 131: a run of n bytes b is written
// as 131, n, b when n >= 3 (at most 255 per run), the escape byte itself
// always as 131, n, 131, and other single bytes and pairs as they are.
class TzbRleCompressor : public TzbBaseCompressor {
  ZB_COMPRESSOR_CLASS(TzbRleCompressor, TzbBaseCompressor)

 public:
  static constexpr uint8_t Escape = 131;

  // Stops as soon as the output reaches aSize bytes, so it may write up to
  // two bytes past aSize.
  uint32_t Compress(const void* aSource, void* aTarget, uint32_t aSize) const override;
  void Uncompress(const void* aSource, void* aTarget, uint32_t aSourceSize,
                  uint32_t aTargetSize) const override;
};

// The registry by id (1 to 255). A taken id raises "Compressor already
// registered" and keeps the first class; id 0 is refused. Registration
// happens at start-up and shutdown; lookups are safe from any thread.
void zbRegisterCompressor(TzbCompressorClass aClass, uint8_t aId, const std::string& aName);
// Clears every id that holds aClass; the names stay.
void zbUnregisterCompressor(TzbCompressorClass aClass);
// The class registered under aId, nil for none (and always for 0).
TzbCompressorClass zbGetCompressorClass(uint8_t aId) noexcept;
// The display name given for aId, empty when none was ever given.
std::string zbGetCompressorName(uint8_t aId);
