#pragma once
// The table of the BLOB engine tests: a "ZB!2" file on disk whose
// dictionary names the BLOB engine under test, a recording log for the
// file-BLOB refusals, and helpers that read BLOBs into strings.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "foundation/zbllLogWriter.h"
#include "foundation/zbllStreams.h"
#include "storage/zbsrBlobEngineBase.h"
#include "tests/storage/zbEngineTableFixture.h"

namespace zbStorageTest {

class TRecordingLog : public IzbLogWriter {
 public:
  void WriteString(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority, const std::string&, TDateTime,
                   int32_t) override {
    Lines.push_back(aMsg);
    Codes.push_back(aMsgNumber);
  }
  std::vector<std::string> Lines;
  std::vector<uint32_t> Codes;
};

inline std::string BlobPattern(uint32_t aLength, uint32_t aSeed) {
  std::string s(aLength, '\0');
  uint32_t x = aSeed * 2654435761u + 1;
  for (auto& ch : s) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 16);
  }
  return s;
}

class TBlobTableTest : public TEngineTableTest {
 protected:
  // aEngine: the registered name of the engine under test.
  explicit TBlobTableTest(const std::string& aEngine) {
    auto* blob = static_cast<TzbHeapBlobDescriptor*>(fDict->AddBlobDescriptor());
    blob->SetBlobEngine(aEngine);
    blob->AddHeapDescriptor()->AddBlockHeapDescriptor();
    zbSetFileBlobLog(&fLog);
  }
  ~TBlobTableTest() override {
    zbSetFileBlobLog(nullptr);
    zbSetFileBlobsEnabled(false);
    zbSetFileBlobRoots({});
  }

  void CreateEngines(TzbBaseTransaction* aTrans) override {
    fEngine = TzbBaseBlobEngine::CreateEngine(*fDict, {fAccess.get()}, aTrans);
  }
  void DropEngines() override { fEngine.reset(); }

  int64_t Add() {
    int64_t nr = 0;
    fEngine->AddBlob(fTrans.get(), nr);
    return nr;
  }
  void Write(int64_t aNr, uint32_t aOffset, const std::string& aBytes) {
    fEngine->Write(fTrans.get(), aNr, aOffset, static_cast<uint32_t>(aBytes.size()), aBytes.data());
  }
  std::string Read(int64_t aNr, uint32_t aOffset = 0, uint32_t aLen = 0xFFFFFFFF, uint32_t* aResult = nullptr) {
    TzbMemoryStream stream;
    const uint32_t result = fEngine->Read(fTrans.get(), aNr, aOffset, aLen, fLinkRead, stream);
    if (aResult) *aResult = result;
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  }
  uint32_t Length(int64_t aNr, uint32_t* aResult = nullptr) {
    uint32_t length = 0;
    const uint32_t result = fEngine->GetBlobLength(fTrans.get(), aNr, fLinkLength, length);
    if (aResult) *aResult = result;
    return length;
  }

  std::unique_ptr<TzbDataDictionary> fDict = std::make_unique<TzbDataDictionary>();
  std::unique_ptr<TzbBaseBlobEngine> fEngine;
  TRecordingLog fLog;
  TzbBlobLinkGetLength fLinkLength;
  TzbBlobLinkRead fLinkRead;
};

}  // namespace zbStorageTest
