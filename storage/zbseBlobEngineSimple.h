#pragma once
// The simple BLOB engine ("zb1xSimple"): every BLOB is a singly linked
// chain of whole "ZBBH" blocks of the BLOB file; the BLOB number is the
// number of the chain's first block (the head), which also carries the
// BLOB's kind and length. A file BLOB or a link takes one block.
//
// Block layout (little-endian): 0 common header ("ZBBH"), 16 kind (0
// ordinary, 1 file BLOB, 2 link), 17 next block (0xFFFFFFFF: the last),
// 21 BLOB length (head only), 25 bytes used in this block, 27 data.
// File BLOB head: 27 name length (16-bit), 29 name (8-bit code page).
// Link head: 27 name length (32-bit), 31 table name, then the source number.
//
// Chains are walked at most as many blocks as the file has; used counts,
// name lengths and kinds are checked before use (8962 for bad content).

#include <cstdint>
#include <string>

#include "storage/zbsrBlobEngineBase.h"
#include "storage/zbsrBufferManager.h"

ZB_DECLARE_EXCEPTION(EzbSimpleBlobEngineException, EzbBaseBlobEngineException);

class TzbSimpleBlobEngine : public TzbBaseBlobEngine {
  ZB_CLASS(TzbSimpleBlobEngine, TzbBaseBlobEngine)

 public:
  TzbSimpleBlobEngine(TzbBaseBlobDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                      TzbBaseTransaction* aTrans);

  void AddBlob(TzbBaseTransaction* aTrans, int64_t& aBlobNr) override;
  // A name the head block cannot hold gives 15490.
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
  void Truncate(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint32_t aLen) override;
  // 15490 when the BLOB would pass 2,147,483,647 bytes.
  void Write(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
             const void* aBlob) override;

 private:
  // 10030 for 0, 15409 beyond the file, 11896 for a block that is not a
  // "ZBBH" block of that number, 8962 for a used count beyond the block.
  // aHead: the number names a BLOB; 10030 too when its block is free.
  PzbBlock GetBlobBlock(TzbBaseTransaction* aTrans, bool aMarkDirty, int64_t aBlockNumber,
                        TzbReleaseMethod& aReleaseMethod, bool aHead = false);
  PzbBlock NewBlobBlock(TzbBaseTransaction* aTrans, TzbBaseFileHeaderAccess* aHeaderAccess,
                        TzbReleaseMethod& aReleaseMethod);
  // The head's kind, checked.
  uint8_t KindOf(PzbBlock aHead, int64_t aBlobNr) const;
  std::string FileNameOf(PzbBlock aHead, int64_t aBlobNr) const;
  uint32_t DataSize() const;
  [[noreturn]] void RaiseDamaged(const char* aWhat, int64_t aBlobNr) const;
};
