#pragma once
// The default stream engine ("zb1xDefault"): byte streams kept in a table
// file as chains of "ZBSH" blocks. A numbered stream is addressed by the
// number of its first block, which stays when the stream is rewritten. Named
// streams are listed in the stream map, itself a stream ("SMAP"): a count,
// then per entry, in ascending name order, a length byte, the name in the
// ANSI code page and the first block. The dictionary stream "DICT" is not in
// the map: the engine's 8-byte header section holds its first block (offset
// 0) and the map's (offset 4), 0 for none.
//
// A stream of n bytes takes max(1, ceil(n / (usable - 32))) blocks.

#include <cstdint>
#include <string>

#include "storage/zbsrBufferManager.h"
#include "storage/zbsrStreamEngineBase.h"

ZB_DECLARE_EXCEPTION(EzbseStreamEngineExcpetion, EzbStreamEngineException);

#pragma pack(push, 1)
struct TzbStreamBlockHeader {
  TzbBlockCommonHeader sbhCommon;  // "ZBSH"
  uint32_t sbhNext;                // zbLastStreamBlock: the stream's last block
  char sbhStreamSig[4];            // "DICT", "SMAP", "USER", or the caller's for numbered streams
  uint32_t sbhLength;              // total length of the stream (first block only, else 0)
  uint32_t sbhStreamNr;            // the stream's first block, in every block
};
#pragma pack(pop)
static_assert(sizeof(TzbStreamBlockHeader) == 32);

inline constexpr uint32_t zbLastStreamBlock = 0xFFFFFFFF;

class TzbSimpleStreamEngine : public TzbBaseStreamEngine {
  ZB_CLASS(TzbSimpleStreamEngine, TzbBaseStreamEngine)

 public:
  // Finds its header section (named by the descriptor, "Stream" without
  // one); with aTrans creates it in a new file (10009 when it exists).
  TzbSimpleStreamEngine(TzbBaseStreamDescriptor* aDescriptor, TzbBlockAccess* aDataFile, TzbBaseTransaction* aTrans);
  ~TzbSimpleStreamEngine() override;

  uint16_t HeaderSection() const noexcept { return seHeaderSection; }

  // 15409 for a number or link that is no used block, 15421 for a block
  // that is not a stream block, 8962 for a stream longer than the file.
  void DeleteStream(TzbBaseTransaction* aTrans, uint32_t aStreamNr) override;
  void ReadStream(TzbBaseTransaction* aTrans, uint32_t aStreamNr, TStream& aStream) override;
  void WriteStream(TzbBaseTransaction* aTrans, uint32_t& aStreamNr, TStream& aStream, bool aCreateNew,
                   const TzbBlockSignature& aStreamSig) override;
  // The map's names with their first blocks as objects, then "DICT" when
  // the dictionary stream exists.
  uint32_t GetNamedStreamList(TzbBaseTransaction* aTrans, TStringList& aStreams) override;
  // Entries of the map, "DICT" not counted.
  uint32_t GetNamedStreamCount(TzbBaseTransaction* aTrans, uint32_t& aCount) override;
  // Names compare without regard to case; any case of "DICT" is the
  // dictionary stream. 8712 when the stream to read or delete does not
  // exist. A name whose ANSI form is longer than 255 bytes, or that the
  // ANSI code page cannot carry, raises 10068.
  uint32_t DeleteNamedStream(TzbBaseTransaction* aTrans, const std::string& aName) override;
  uint32_t ReadNamedStream(TzbBaseTransaction* aTrans, const std::string& aName, TStream& aStream) override;
  uint32_t WriteNamedStream(TzbBaseTransaction* aTrans, const std::string& aName, TStream& aStream) override;

 private:
  struct TAccess;

  PzbBlock GetStreamBlock(TAccess& aAccess, TzbBlockNumber aBlockNumber, bool aWritable,
                          TzbReleaseMethod& aReleaseMethod);
  PzbBlock NewStreamBlock(TAccess& aAccess, PzbBlock aPrevious, TzbReleaseMethod& aReleaseMethod);
  void FreeStream(TAccess& aAccess, TzbBlockNumber aFirstBlock, bool aKeepFirst);
  void DoReadStream(TAccess& aAccess, uint32_t aStreamNr, TStream& aStream);
  void DoWriteStream(TAccess& aAccess, uint32_t& aStreamNr, TStream& aStream, bool aCreateNew,
                     const TzbBlockSignature& aStreamSig);
  void ReadMap(TAccess& aAccess, TStringList& aMap);
  void WriteMap(TAccess& aAccess, const TStringList& aMap);

  uint16_t seHeaderSection = 0;
};
