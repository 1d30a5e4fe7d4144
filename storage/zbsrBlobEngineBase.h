#pragma once
// The BLOB engine kind: the values of a table's BLOB fields, each addressed
// by a 64-bit BLOB number (0 never names a BLOB) and kept in blocks of one
// of the table's files. Besides ordinary BLOBs an engine keeps two read-only
// kinds: file BLOBs, which name an external file, and BLOB links, which name
// a BLOB of another table and are read through the caller's callbacks.
//
// File BLOBs read files of the server's machine on a client's word, so they
// are off unless the server switches them on, and then a file is read only
// below the table's own folder or a configured root folder, checked by the
// kernel on the opened file (platform zbOpenFileBeneath).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/zbsrSubEngineBase.h"

class IzbLogWriter;
class TStream;
class TzbBaseBlobDescriptor;
class TzbBaseTransaction;

ZB_DECLARE_EXCEPTION(EzbBaseBlobEngineException, EzbBaseSubEngineException);

// 0 or an error code; the length of the linked BLOB in aLength.
using TzbBlobLinkGetLength =
    std::function<uint32_t(const std::string& aTableName, int64_t aBlobNr, uint32_t& aLength)>;
// 0 or an error code; the bytes are appended to aStream.
using TzbBlobLinkRead = std::function<uint32_t(const std::string& aTableName, int64_t aBlobNr, uint32_t aOffset,
                                               uint32_t aLen, TStream& aStream)>;

// --- process-wide file-BLOB settings (set by the server engine's settings) --

// Off by default.
void zbSetFileBlobsEnabled(bool aEnabled);
bool zbFileBlobsEnabled();
// Absolute folders below which file BLOBs may be read, besides the table's own.
void zbSetFileBlobRoots(const std::vector<std::string>& aRoots);
std::vector<std::string> zbFileBlobRoots();
// Where refused file BLOBs are reported; nil for nowhere. Not owned.
void zbSetFileBlobLog(IzbLogWriter* aLog);

class TzbBaseBlobEngine : public TzbBaseSubEngine {
  ZB_CLASS(TzbBaseBlobEngine, TzbBaseSubEngine)
  ZB_SUB_ENGINE_KIND(TzbBaseBlobEngine, TzbBaseBlobDescriptor*, TzbBaseBlobDescriptor*, const TzbBlockAccessList&,
                     TzbBaseTransaction*)

 public:
  // The BLOBs live in aFiles[the descriptor's file number] (9999 when the
  // list has no such file). With aTrans the engine lays out its state in a
  // new file.
  TzbBaseBlobEngine(TzbBaseBlobDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                    TzbBaseTransaction* aTrans);

  TzbBlockAccess* BlobFile() const noexcept { return bbeBlobFile; }

  // The class's own check; the base accepts every descriptor.
  static void CheckValidBaseFromDescriptor(TzbBaseBlobDescriptor* /*aDescriptor*/) {}
  static void CheckDescriptor(TzbBaseBlobDescriptor* aDescriptor) { CheckValidBaseFromDescriptor(aDescriptor); }
  static void CheckValidDictionary(TzbBaseTableDescriptor& aDictionary);
  // Nothing for nil; 15503 when the engine is not registered, else its check.
  static void CheckValidFromDescriptor(TzbBaseBlobDescriptor* aDescriptor);
  // Nil for nil; 15503 when the descriptor's engine is not registered.
  static std::unique_ptr<TzbBaseBlobEngine> CreateEngine(TzbBaseBlobDescriptor* aDescriptor,
                                                         const TzbBlockAccessList& aFiles, TzbBaseTransaction* aTrans);
  static std::unique_ptr<TzbBaseBlobEngine> CreateEngine(TzbBaseTableDescriptor& aDataDict,
                                                         const TzbBlockAccessList& aFiles, TzbBaseTransaction* aTrans);

  virtual void AddBlob(TzbBaseTransaction* aTrans, int64_t& aBlobNr) = 0;
  virtual void AddBlobLink(TzbBaseTransaction* aTrans, const std::string& aTableName, int64_t aTableBlobNr,
                           int64_t& aBlobNr) = 0;
  // Refused while file BLOBs are switched off.
  virtual void AddFileBlob(TzbBaseTransaction* aTrans, const std::string& aFileName, int64_t& aBlobNr) = 0;
  virtual void DeleteBlob(TzbBaseTransaction* aTrans, int64_t aBlobNr) = 0;
  // Deletes an ordinary BLOB of length 0 and answers true; else false.
  virtual bool FreeBlob(TzbBaseTransaction* aTrans, int64_t aBlobNr) = 0;
  // 0, or the error of the external file or of the link's callback.
  virtual uint32_t GetBlobLength(TzbBaseTransaction* aTrans, int64_t aBlobNr, const TzbBlobLinkGetLength& aLengthMethod,
                                 uint32_t& aLength) = 0;
  virtual bool IsFileBlob(TzbBaseTransaction* aTrans, int64_t aBlobNr, std::string& aFileName) = 0;
  virtual bool IsBlobLink(TzbBaseTransaction* aTrans, int64_t aBlobNr, std::string& aSrcTableName,
                          int64_t& aSrcTableBlobNr) = 0;
  // Appends at most aLen bytes from aOffset; fewer at the end. 0 or an error
  // code as for GetBlobLength.
  virtual uint32_t Read(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                        const TzbBlobLinkRead& aReadMethod, TStream& aStream) = 0;
  virtual void Truncate(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint32_t aLen) = 0;
  // aOffset may equal the length (append) but not pass it (9998).
  virtual void Write(TzbBaseTransaction* aTrans, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                     const void* aBlob) = 0;
  virtual void Rollback(TzbBaseTransaction* /*aTrans*/) {}

  // The external file's bytes: 15440 when it cannot be opened (or file
  // BLOBs are off, or it lies outside the allowed folders), 15441 when
  // reading fails, 15442 when closing fails, 15490 for a file of 4 GB or more.
  uint32_t ReadFileBlob(const std::string& aFileName, uint32_t aOffset, uint32_t aLen, TStream& aStream);
  uint32_t GetFileBlobLength(const std::string& aFileName, uint32_t& aLength);

 protected:
  // Raises 15440 (and reports it) while file BLOBs are switched off.
  void CheckFileBlobAllowed(const std::string& aFileName) const;
  // Whether aBlock, read without its owner's check, is a free block: one a
  // commit freed (no content, or the freed block's signature) or a map of
  // free blocks.
  static bool BlockReadsFree(const uint8_t* aBlock) noexcept;

  TzbBlockAccess* bbeBlobFile;

 private:
  // The open file, or 0 with the result code in aResult.
  int OpenFileBlob(const std::string& aFileName, uint32_t& aResult) const;
};
