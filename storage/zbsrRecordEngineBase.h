#pragma once
// The record engine kind: the records of a table in one of its files, each
// addressed by the engine's 8-byte record reference (0: no record).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/zbllTypes.h"
#include "storage/zbsrSubEngineBase.h"

class TzbBaseFilterEngine;
class TzbBaseRecordDescriptor;
class TzbBaseTransaction;

// As the block layer declares them.
using PzbBlock = uint8_t*;
using TzbBlockNumber = uint32_t;

// rirContinue or rirStop, declared with the dictionary's types.
enum TzbRecordIteratorResult : uint8_t;

using PPzbByteArray = PzbByteArray*;
// Called for each record of a scan with the scan's cookie.
using TzbRecordIterator = TzbRecordIteratorResult (*)(void* aCookie, int64_t aRefNr, PzbByteArray aRecord);
// Fills aRecord with the next record to store; answers 0 or an error code.
using TzbGetRecordCallback = std::function<uint32_t(PzbByteArray aRecord)>;

ZB_DECLARE_EXCEPTION(EzbBaseRecordEngineException, EzbBaseSubEngineException);

// What one walk's consecutive record reads (ReadRecordInRun) keep from one
// read to the next: the block of the last record, still held, with what the
// engine needs to know that a fresh fetch would give the same image. Given
// back by Drop or at the walk's end; engines that keep nothing leave it empty.
struct TzbRecordReadRun {
  using TRelease = void (*)(void* aData, PzbBlock& aBlock) noexcept;

  PzbBlock Block = nullptr;
  TRelease ReleaseCode = nullptr;
  void* ReleaseData = nullptr;
  TzbBlockNumber Number = 0;
  uint64_t CommitSeq = 0;  // the file's commit sequence before the fetch

  TzbRecordReadRun() = default;
  TzbRecordReadRun(const TzbRecordReadRun&) = delete;
  TzbRecordReadRun& operator=(const TzbRecordReadRun&) = delete;
  ~TzbRecordReadRun() { Drop(); }
  void Drop() noexcept {
    if (Block) ReleaseCode(ReleaseData, Block);
    Block = nullptr;
  }
};

// What one batch's consecutive appends (AddRecordInRun) keep from one to the
// next: the engine's header and the block the next record goes into, still
// held. Only for a batch in which nothing else touches the records' file
// between its appends. Given back by Drop or at the batch's end; engines
// that keep nothing leave it empty.
struct TzbRecordAddRun {
  struct TState {
    virtual ~TState() = default;
  };
  std::unique_ptr<TState> State;

  void Drop() noexcept { State.reset(); }
};

class TzbBaseRecordEngine : public TzbBaseSubEngine {
  ZB_CLASS(TzbBaseRecordEngine, TzbBaseSubEngine)
  ZB_SUB_ENGINE_KIND(TzbBaseRecordEngine, TzbBaseTableDescriptor&, TzbBaseRecordDescriptor*,
                     const TzbBlockAccessList&, TzbBaseTransaction*)

 public:
  // The records live in aFiles[the descriptor's file number] (9999 when the
  // list has no such file); the record length is that of the descriptor's
  // fields descriptor (15495 beyond 65535 bytes). With aTrans the engine
  // lays out its state in a new file.
  TzbBaseRecordEngine(TzbBaseRecordDescriptor* aDescriptor, const TzbBlockAccessList& aFiles,
                      TzbBaseTransaction* aTrans);

  TzbBlockAccess* DataFile() const noexcept { return breDataFile; }
  uint16_t RecordLength() const noexcept { return breRecordLength; }

  // Takes the table descriptor (the dictionary or a nested table), not the
  // record descriptor.
  static void CheckDescriptor(TzbBaseTableDescriptor& /*aTableDescriptor*/) {}
  // 15503 when the table's record descriptor names an engine that is not
  // registered, else that class's CheckDescriptor.
  static void CheckValidDictionary(TzbBaseTableDescriptor& aTable);
  // Nil for a nil descriptor; 15503 when its engine is not registered.
  static std::unique_ptr<TzbBaseRecordEngine> CreateEngine(TzbBaseRecordDescriptor* aDescriptor,
                                                           const TzbBlockAccessList& aFiles,
                                                           TzbBaseTransaction* aTrans);
  static std::unique_ptr<TzbBaseRecordEngine> CreateEngine(TzbBaseTableDescriptor& aDataDict,
                                                           const TzbBlockAccessList& aFiles,
                                                           TzbBaseTransaction* aTrans);

  virtual void AddRecord(TzbBaseTransaction* aTrans, int64_t& aRefNr, PzbByteArray aRecData) = 0;
  // AddRecord within a run of appends by aTrans (see TzbRecordAddRun).
  virtual void AddRecordInRun(TzbBaseTransaction* aTrans, int64_t& aRefNr, PzbByteArray aRecData,
                              TzbRecordAddRun& /*aRun*/) {
    AddRecord(aTrans, aRefNr, aRecData);
  }
  virtual void DeleteRecord(TzbBaseTransaction* aTrans, int64_t aRefNr) = 0;
  virtual void ReadNextRecord(TzbBaseTransaction* aTrans, int64_t aFromRefNr, int64_t& aRefNr,
                              PzbByteArray aRecData) = 0;
  virtual void ReadPrevRecord(TzbBaseTransaction* aTrans, int64_t aFromRefNr, int64_t& aRefNr,
                              PzbByteArray aRecData) = 0;
  virtual void ReadRecord(TzbBaseTransaction* aTrans, int64_t aRefNr, PzbByteArray aRecData) = 0;
  virtual void UpdateRecord(TzbBaseTransaction* aTrans, int64_t aRefNr, PzbByteArray aNewRecord,
                            PzbByteArray aOldRecord) = 0;
  virtual void GetRecordCount(TzbBaseTransaction* aTrans, uint32_t& aCount) = 0;
  virtual void Iterate(TzbBaseTransaction* aTrans, int64_t& aRefNr, PPzbByteArray aData,
                       TzbRecordIterator aIterator, void* aCookie, TzbBaseFilterEngine* aFilter) = 0;
  virtual void IterateBackward(TzbBaseTransaction* aTrans, int64_t& aRefNr, PPzbByteArray aData,
                               TzbRecordIterator aIterator, void* aCookie, TzbBaseFilterEngine* aFilter) = 0;
  // 0 found, 8706 beyond the last record, 8709 no such current record.
  virtual uint32_t RecNoGet(TzbBaseTransaction* aTrans, int64_t aRefNr, TzbBaseFilterEngine* aFilter,
                            uint32_t& aRecNo, bool aFlipOrder) = 0;
  virtual uint32_t RecNoSet(TzbBaseTransaction* aTrans, uint32_t aRecNo, int64_t& aRefNr,
                            TzbBaseFilterEngine* aFilter, bool aFlipOrder) = 0;
  // The aFlipOrder forms: positions counted from the last record.
  uint32_t RecNoGetBackward(TzbBaseTransaction* aTrans, int64_t aRefNr, TzbBaseFilterEngine* aFilter,
                            uint32_t& aRecNo) {
    return RecNoGet(aTrans, aRefNr, aFilter, aRecNo, true);
  }
  uint32_t RecNoSetBackward(TzbBaseTransaction* aTrans, uint32_t aRecNo, int64_t& aRefNr,
                            TzbBaseFilterEngine* aFilter) {
    return RecNoSet(aTrans, aRecNo, aRefNr, aFilter, true);
  }
  virtual int32_t GetRecoverID() = 0;
  virtual TzbRecordIteratorResult RecoverIterate(PzbBlock aBlock, TzbBlockNumber aBlockNumber, PPzbByteArray aData,
                                                 TzbRecordIterator aIterator, void* aCookie) = 0;
  virtual TzbRecordIteratorResult ReadRecordForIterate(TzbBaseTransaction* aTrans, int64_t aRefNr,
                                                       PPzbByteArray aData, TzbRecordIterator aIterator,
                                                       void* aCookie, TzbBaseFilterEngine* aFilter) = 0;
  // As ReadRecordForIterate, for one of a walk's reads in turn: an engine
  // may take the record from what aRun kept of the read before, where that
  // is still what a fetch would give aTrans.
  virtual TzbRecordIteratorResult ReadRecordInRun(TzbBaseTransaction* aTrans, int64_t aRefNr, PPzbByteArray aData,
                                                  TzbRecordIterator aIterator, void* aCookie,
                                                  TzbBaseFilterEngine* aFilter, TzbRecordReadRun& /*aRun*/) {
    return ReadRecordForIterate(aTrans, aRefNr, aData, aIterator, aCookie, aFilter);
  }
  virtual void ReplaceAllRecords(TzbBaseTransaction* aTrans, const TzbGetRecordCallback& aCallback) = 0;
  virtual void Rollback(TzbBaseTransaction* /*aTrans*/) {}

 protected:
  TzbBlockAccess* breDataFile;
  uint16_t breRecordLength;
  // A record buffer of breRecordLength bytes for the engine's own use.
  std::vector<uint8_t> TempRecBuf;
};
