#pragma once
// What the sub-engine tests share. The dictionary's field types and the block
// layer cannot meet in one unit, so the block accesses of the kind-base tests
// are made in the registry test's unit.

#include <memory>
#include <vector>

#include "storage/zbsrRecordEngineBase.h"

// Block accesses of unopened table files; file i has engine version 100 + i.
class TzbTestTableFiles {
 public:
  explicit TzbTestTableFiles(int aCount);
  ~TzbTestTableFiles();
  TzbBlockAccessList& List() noexcept { return fList; }

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
  TzbBlockAccessList fList;
};

// A record engine that only records what its class-level check saw.
class TCheckedRecordEngine : public TzbBaseRecordEngine {
  ZB_CLASS(TCheckedRecordEngine, TzbBaseRecordEngine)

 public:
  using TzbBaseRecordEngine::TzbBaseRecordEngine;
  static inline std::vector<TzbBaseTableDescriptor*> Checked;
  static void CheckDescriptor(TzbBaseTableDescriptor& aTable) { Checked.push_back(&aTable); }

  void AddRecord(TzbBaseTransaction*, int64_t&, PzbByteArray) override {}
  void DeleteRecord(TzbBaseTransaction*, int64_t) override {}
  void ReadNextRecord(TzbBaseTransaction*, int64_t, int64_t&, PzbByteArray) override {}
  void ReadPrevRecord(TzbBaseTransaction*, int64_t, int64_t&, PzbByteArray) override {}
  void ReadRecord(TzbBaseTransaction*, int64_t, PzbByteArray) override {}
  void UpdateRecord(TzbBaseTransaction*, int64_t, PzbByteArray, PzbByteArray) override {}
  void GetRecordCount(TzbBaseTransaction*, uint32_t&) override {}
  void Iterate(TzbBaseTransaction*, int64_t&, PPzbByteArray, TzbRecordIterator, void*,
               TzbBaseFilterEngine*) override {}
  void IterateBackward(TzbBaseTransaction*, int64_t&, PPzbByteArray, TzbRecordIterator, void*,
                       TzbBaseFilterEngine*) override {}
  uint32_t RecNoGet(TzbBaseTransaction*, int64_t, TzbBaseFilterEngine*, uint32_t&, bool) override { return 0; }
  uint32_t RecNoSet(TzbBaseTransaction*, uint32_t, int64_t&, TzbBaseFilterEngine*, bool) override { return 0; }
  int32_t GetRecoverID() override { return 0; }
  TzbRecordIteratorResult RecoverIterate(PzbBlock, TzbBlockNumber, PPzbByteArray, TzbRecordIterator,
                                         void*) override {
    return TzbRecordIteratorResult{};  // rirContinue
  }
  TzbRecordIteratorResult ReadRecordForIterate(TzbBaseTransaction*, int64_t, PPzbByteArray, TzbRecordIterator,
                                               void*, TzbBaseFilterEngine*) override {
    return TzbRecordIteratorResult{};  // rirContinue
  }
  void ReplaceAllRecords(TzbBaseTransaction*, const TzbGetRecordCallback&) override {}

  size_t TempRecBufSize() const noexcept { return TempRecBuf.size(); }
};

