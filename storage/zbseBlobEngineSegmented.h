#pragma once
// The default BLOB engine ("zb1xDefault"): every BLOB is a tree of segments
// of a heap in the BLOB file. The BLOB number is the heap reference of its
// root segment and never changes. The root's first byte (the tag) tells the
// form:
//   0  empty (13 bytes)            3  inline, up to 11 bytes (13 bytes, length at 12)
//   4  one data segment (tag, data)  5  directory: 12-byte entries
//   1 / 6  file BLOB, name in the 8-bit code page / UTF-16 (tables from version 30000)
//   2 / 7  BLOB link: source BLOB number, then the table name (8-bit / UTF-16)
// A directory entry is the child's heap reference and the BLOB offset where
// the child's bytes end; children are data segments (4) or directories (5).
// A directory that outgrows its block is split into a level of
// sub-directories.
//
// What is read from a segment is checked before use: a tag, size, entry or
// range that does not fit the tree gives 11896, a tree deeper than any
// BLOB can grow gives 11896, so a damaged file cannot crash or loop.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/zbsrBlobEngineBase.h"
#include "storage/zbsrHeapEngineBase.h"

class TzbSegmentedBlobEngine;

ZB_DECLARE_EXCEPTION(EzbSegmentedBlobEngineException, EzbBaseBlobEngineException);

#pragma pack(push, 1)
struct TzbBlobSegmentLinkItem {
  int64_t bsliSegmentRef;
  uint32_t bsliSegmentSize;  // end offset of the child's bytes (a byte count while a list is built)
};
#pragma pack(pop)
static_assert(sizeof(TzbBlobSegmentLinkItem) == 12);

// Lends the engine's 4-byte header section (the first heap map block) to the heap.
class TzbSegmentedBlobHeapHeaderHandler : public TzbHeapHeaderHandler {
 public:
  explicit TzbSegmentedBlobHeapHeaderHandler(TzbSegmentedBlobEngine* aEngine);

  void DataBlockCreated(TzbBaseTransaction*, TzbBaseFileHeaderAccess*, PzbBlock) override {}
  void DataBlockDeleting(TzbBaseTransaction*, TzbBaseFileHeaderAccess*, PzbBlock) override {}
  uint32_t GetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeaderAccess) override;
  void SetFirstManagmentBlock(TzbBaseFileHeaderAccess* aHeaderAccess, uint32_t aBlockNumber) override;

  uint16_t bhhhHeaderSection;
};

class TzbSegmentedBlobEngine : public TzbBaseBlobEngine {
  ZB_CLASS(TzbSegmentedBlobEngine, TzbBaseBlobEngine)

 public:
  // 10004 for a descriptor that is not a heap BLOB descriptor or has no
  // heap descriptor. With aTrans creates the header section.
  TzbSegmentedBlobEngine(TzbBaseBlobDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                         TzbBaseTransaction* aTrans);
  ~TzbSegmentedBlobEngine() override;

  static void CheckValidBaseFromDescriptor(TzbBaseBlobDescriptor* aDescriptor);
  static void CheckDescriptor(TzbBaseBlobDescriptor* aDescriptor) { CheckValidBaseFromDescriptor(aDescriptor); }

  // Makes the handler through which the heap reaches the header section.
  using TzbHeapHeaderHandlerClass = std::unique_ptr<TzbHeapHeaderHandler> (*)(TzbSegmentedBlobEngine* aEngine);
  static TzbHeapHeaderHandlerClass GetHeapHeaderHandlerClass();

  uint16_t HeaderSection() const noexcept { return beHeaderSection; }
  TzbBaseHeapEngine* HeapEngine() const noexcept { return beHeapEngine.get(); }

  void AddBlob(TzbBaseTransaction* aTrans, int64_t& aBlobNr) override;
  // A name the root segment cannot hold gives 15490.
  void AddBlobLink(TzbBaseTransaction* aTrans, const std::string& aTableName, int64_t aTableBlobNr,
                   int64_t& aBlobNr) override;
  void AddFileBlob(TzbBaseTransaction* aTrans, const std::string& aFileName, int64_t& aBlobNr) override;
  void DeleteBlob(TzbBaseTransaction* aTrans, int64_t aBlobNr) override;
  bool FreeBlob(TzbBaseTransaction* aTrans, int64_t aBlobNr) override;
  uint32_t GetBlobLength(TzbBaseTransaction* aTrans, int64_t aBlobNr, const TzbBlobLinkGetLength& aLengthMethod,
                         uint32_t& aLength) override;
  bool IsFileBlob(TzbBaseTransaction* aTrans, int64_t aBlobNr, std::string& aFileName) override;
  bool IsBlobLink(TzbBaseTransaction* aTrans, int64_t aBlobNr, std::string& aSrcTableName,
                  int64_t& aSrcTableBlobNr) override;
  uint32_t Read(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                const TzbBlobLinkRead& aReadMethod, TStream& aStream) override;
  // A file BLOB or link truncated to 0 becomes an empty ordinary BLOB.
  void Truncate(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint32_t aLen) override;
  // 15490 when aOffset + aLen does not fit 32 bits.
  void Write(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
             const void* aBlob) override;
  void Rollback(TzbBaseTransaction* aTrans) override;

 protected:
  virtual std::unique_ptr<TzbHeapHeaderHandler> CreateHeapHeaderHandler();

 private:
  struct TSegment;
  using TLinkItems = std::vector<TzbBlobSegmentLinkItem>;

  // aRoot: aRef is a BLOB number; 10030 when no BLOB has it (any more).
  TSegment GetSegment(TzbBaseTransaction* aTrans, int64_t aRef, bool aMarkDirty, bool aRoot = false);
  // Whether the block of aRef reads as a free block.
  bool RootBlockIsFree(TzbBaseTransaction* aTrans, int64_t aRef);
  void ReadSegment(TzbBaseTransaction* aTrans, int64_t aRef, uint32_t aStart, uint32_t aEnd, uint32_t& aPosition,
                   uint32_t& aWanted, TStream& aStream, int aDepth);
  void WriteSegment(TzbBaseTransaction* aTrans, int64_t& aRef, uint32_t aStart, uint32_t& aEnd,
                    uint32_t& aPosition, const uint8_t*& aSource, uint32_t& aRemaining, bool aIsLast,
                    TLinkItems& aNewItems, int aDepth);
  void TruncateSegment(TzbBaseTransaction* aTrans, int64_t& aRef, uint32_t aStart, uint32_t& aEnd,
                       uint32_t aNewLength, int aDepth);
  void GroupLinkItems(TzbBaseTransaction* aTrans, TLinkItems& aItems);
  // New data segments holding the pieces in order, their byte counts in the list.
  void AllocDataSegments(TzbBaseTransaction* aTrans, const uint8_t* aFirst, uint32_t aFirstLength,
                         const uint8_t* aSecond, uint32_t aSecondLength, TLinkItems& aItems);
  // Stores aItems in the root, grouping them until they fit its block.
  void StoreRootDirectory(TSegment& aRoot, TzbBaseTransaction* aTrans, TLinkItems& aItems);
  int64_t AllocRoot(TzbBaseTransaction* aTrans, const TzbHeapPointers& aPointers, const TzbHeapSizes& aSizes,
                    const std::string& aName);
  [[noreturn]] void RaiseBadData(int64_t aRef) const;

  uint16_t beHeaderSection = 0;
  std::unique_ptr<TzbBaseHeapEngine> beHeapEngine;
};
