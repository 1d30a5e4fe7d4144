#pragma once
// A "ZB!2" table file on disk for the engines that keep their data in
// blocks: the fixture creates the file and its engines in SetUp, and each
// test works in one open transaction. Reopen commits, closes and opens the
// file again to see what reached the disk.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "storage/zbseHeaderAccess.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace zbStorageTest {

// The table file and its block access, and the engines a deriving class
// creates on them: a new file gets its header and the engines' state in one
// committed transaction; an existing one has its header read first.
class TEngineTable : public TDiskTable {
 public:
  explicit TEngineTable(const std::string& aPrefix) : TDiskTable(aPrefix) {}

  // With aTrans the engines lay out their state in the new file.
  virtual void CreateEngines(TzbBaseTransaction* aTrans) = 0;
  virtual void DropEngines() = 0;

  void OpenEngines(bool aCreate) {
    OpenTable(aCreate);
    fAccess.reset(zbNew<TzbBlockAccess>(fFile.get(), nullptr, "table", 0));
    if (aCreate) {
      fFile->fiStreamEngineName = "zb1xDefault";
      TTrans trans(fBufMgr.get());
      const uint32_t result = fFile->AddHeader(&trans, {}, kV2);
      if (result != 0) throw EzbBaseException(result, "the test table got no header");
      CreateEngines(&trans);
      Commit(trans);
    } else {
      ReadHeader();
      CreateEngines(nullptr);
    }
  }
  void CloseEngines() {
    DropEngines();
    fAccess.reset();
    CloseTable();
  }

  std::unique_ptr<TzbBlockAccess> fAccess;
};

class TEngineTableTest : public ::testing::Test, protected TEngineTable {
 protected:
  explicit TEngineTableTest(const char* aFolder = "zbEngineTable") : TEngineTable(aFolder) {}

  void SetUp() override { Open(true); }
  void TearDown() override { Close(); }

  void Open(bool aCreate) {
    OpenEngines(aCreate);
    fTrans = std::make_unique<TTrans>(fBufMgr.get());
  }
  void Close() {
    fTrans.reset();
    CloseEngines();
  }
  void Reopen() {
    Commit(*fTrans);
    Close();
    Open(false);
  }

  std::unique_ptr<TzbBaseFileHeaderAccess> Header(bool aDirty = false) {
    return std::unique_ptr<TzbBaseFileHeaderAccess>(fAccess->HeaderAccess(fTrans.get(), aDirty));
  }
  uint32_t UsedBlocks() { return Header()->UsedBlocks(); }
  uint32_t FreeBlocks() { return Header()->AvailableBlocks(); }
  uint32_t Usable() { return zbUsableBlockSize(*fFile); }

  // Changes block aBlock of the transaction's image.
  template <class F>
  void Patch(TzbBlockNumber aBlock, F&& aChange) {
    TzbReleaseMethod release;
    PzbBlock p = fAccess->GetBlock(fTrans.get(), aBlock, 0, true, release);
    aChange(p);
    release(p);
  }
  // The signature of block aBlock as the transaction sees it.
  std::string SignatureOf(TzbBlockNumber aBlock) {
    TzbReleaseMethod release;
    PzbBlock p = fAccess->GetBlock(fTrans.get(), aBlock, 0, false, release);
    std::string sig(reinterpret_cast<char*>(p), 4);
    release(p);
    return sig;
  }

  std::unique_ptr<TTrans> fTrans;
};

}  // namespace zbStorageTest
