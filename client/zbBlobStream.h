#pragma once
// The streams a dataset hands out for its BLOB fields. Every stream is in
// the dataset's list of open BLOB streams from creation to destruction; the
// dataset refuses to scroll, post or close while that list is not empty.
//   TzbBlobStream           the BLOB on the server, moved in chunks
//   TzbBlockModeBlobStream  the BLOB inside the block already received
//   TzbBatchAppendBlobStream  the BLOB of a record a batch append collects
//   TzbMemoBlobStream       a text buffer written back through another
//                           BLOB stream in the memo's code page

#include <cstdint>

#include "client/zbDB.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStream.h"

class TzbDataset;
class TBlobField;

// The largest number of bytes one server call of a new TzbBlobStream moves.
extern int32_t zbDefaultBlobChunkSize;

class TzbBaseBlobStream : public TStream {
 public:
  TzbBaseBlobStream(TField* aField, TBlobStreamMode aMode);
  ~TzbBaseBlobStream() override;

  // Cuts the BLOB at the current position.
  virtual void Truncate() = 0;

  TField* Field() const noexcept { return bbsField; }
  TBlobStreamMode Mode() const noexcept { return bbsMode; }
  TzbBaseBlobStream* Next() const noexcept { return bbsDataSetNext; }

 protected:
  // A non-zero code raised naming the dataset and the field.
  void CheckFieldError(uint32_t aErrorCode);

  TField* bbsField;
  int32_t bbsFieldNo;
  TzbDataset* bbsDataset;
  TBlobStreamMode bbsMode;

 private:
  TzbBaseBlobStream* bbsDataSetPrev = nullptr;
  TzbBaseBlobStream* bbsDataSetNext = nullptr;
};

class TzbBlobStream : public TzbBaseBlobStream {
 public:
  // aReadOrg reads the BLOB as it was before the current edit.
  TzbBlobStream(TField* aField, TBlobStreamMode aMode, bool aReadOrg = false);
  ~TzbBlobStream() override;

  int32_t Read(void* aBuffer, int32_t aCount) override;
  int32_t Write(const void* aBuffer, int32_t aCount) override;
  int32_t Seek(int32_t aOffset, int32_t aOrigin) override;
  int64_t Seek64(int64_t aOffset, int32_t aOrigin);
  void SetSize(int32_t aNewSize) override { SetSize64(aNewSize); }
  void SetSize64(int64_t aNewSize);
  void Truncate() override;

  // The most bytes one server call moves; 0: no limit.
  int32_t ChunkSize() const noexcept { return bsChunkSize; }
  void SetChunkSize(int32_t aValue) noexcept { bsChunkSize = aValue; }

 protected:
  // One chunk of the BLOB aBlobNr from aOffset into aStream.
  virtual uint32_t ServerBlobRead(int64_t aBlobNr, uint32_t aOffset, uint32_t aLength, TStream* aStream);

 private:
  uint32_t GetBlobSize();
  // Another user may have rewritten the record under a 15xxx/$23xx failure:
  // true when the read is to go on with a fresh BLOB number.
  bool ShouldRetry(uint32_t& aErrorCode);
  bool RefreshBlobNr(uint32_t& aErrorCode);

  uint8_t* bsBuffer = nullptr;
  bool bsModified = false;
  bool bsOpened = false;
  bool bsReadOrg = false;
  uint64_t bsPosition = 0;
  int32_t bsChunkSize = zbDefaultBlobChunkSize;
};

class TzbBlockModeBlobStream : public TzbBaseBlobStream {
 public:
  TzbBlockModeBlobStream(TField* aField, TBlobStreamMode aMode);

  int32_t Read(void* aBuffer, int32_t aCount) override;
  int32_t Write(const void*, int32_t) override { return 0; }
  int32_t Seek(int32_t aOffset, int32_t aOrigin) override;
  void Truncate() override;

 private:
  int32_t bmbsPosition = 0;
  const uint8_t* bmbsBlob = nullptr;  // the 32-bit byte count, then the bytes; nil for null
  int32_t Length() const noexcept;
};

class TzbBatchAppendBlobStream : public TzbBaseBlobStream {
 public:
  TzbBatchAppendBlobStream(TField* aField, TBlobStreamMode aMode);
  ~TzbBatchAppendBlobStream() override;

  int32_t Read(void* aBuffer, int32_t aCount) override { return babsStream->Read(aBuffer, aCount); }
  int32_t Write(const void* aBuffer, int32_t aCount) override;
  int32_t Seek(int32_t aOffset, int32_t aOrigin) override { return babsStream->Seek(aOffset, aOrigin); }
  void SetSize(int32_t aNewSize) override { babsStream->SetSize(aNewSize); }
  void Truncate() override;

 private:
  TzbMemoryStream* babsStream;  // the dataset's
};

class TzbMemoBlobStream : public TzbBaseBlobStream {
 public:
  // Takes aInnerStream and aBuffer; aCodePage 0 is the default code page.
  TzbMemoBlobStream(TField* aField, TBlobStreamMode aMode, TzbBaseBlobStream* aInnerStream, TStream* aBuffer,
                    bool aIsWide, uint16_t aCodePage);
  ~TzbMemoBlobStream() override;

  int32_t Read(void* aBuffer, int32_t aCount) override { return mbsStream->Read(aBuffer, aCount); }
  int32_t Write(const void* aBuffer, int32_t aCount) override;
  int32_t Seek(int32_t aOffset, int32_t aOrigin) override { return mbsStream->Seek(aOffset, aOrigin); }
  void SetSize(int32_t aNewSize) override { mbsStream->SetSize(aNewSize); }
  void Truncate() override;

 private:
  void WriteBack();

  TzbBaseBlobStream* mbsInnerStream;
  TStream* mbsStream;
  bool mbsIsWide;
  uint16_t mbsCodePage;
  bool mbsModified = false;
};
