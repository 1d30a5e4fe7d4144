/*
 * Tests the engine that keeps records as heap segments of varying length: the exact bytes stored,
 * records that move when they outgrow their block, scans and record numbers, reading one raw
 * block, and the errors for damaged data. VariableTable builds the dictionary in its constructor,
 * creates and drops the engine through two overrides, and offers helpers that work in the shared
 * transaction fTrans. Tests write through Add and Update, read back through Read and Iterated, and
 * look beneath the engine with Segment, PatchSegment and SectionBytes. Subclasses differ in the
 * TConfig they pass, and the last one runs random changes beside a model, compressed and raw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "storage/zbseRecordCompressionEngineSmart.h"
#include "storage/zbseRecordEngineVariable.h"
#include "storage/zbsrHeldBlock.h"
#include "tests/storage/zbEngineTableFixture.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbStorageTest;
using TBytes = std::vector<uint8_t>;

constexpr uint32_t kTextAt = 4;
constexpr uint32_t kTextLength = 201;  // NullString[200]
// Text takes bytes 4 to 204, so 205 to 207 are a gap and the flags start on the next multiple of
// four; four bytes of flags end the record at 212.
constexpr uint32_t kFlagsAt = 208;
constexpr uint32_t kVariableLength = 212;

TzbHeapRecordDescriptor* AddHeapRecords(TzbBaseTableDescriptor& aTable) {
  // The class is named explicitly because a plain AddRecordDescriptor() gives a static descriptor,
  // which the check for "Variable" refuses with 10004. The descriptor is returned so that callers
  // can add compression or take the heap away again.
  auto* records = static_cast<TzbHeapRecordDescriptor*>(
      aTable.AddRecordDescriptor(TzbDataDictionary::TzbRecordClass::For<TzbHeapRecordDescriptor>()));
  records->SetRecordEngine("Variable");
  records->AddHeapDescriptor()->AddBlockHeapDescriptor();
  return records;
}

// A record of the main table: Key Int32, Text NullString[200].
TBytes RecordOf(uint32_t aKey, const std::string& aText) {
  TBytes r(kVariableLength, 0);
  std::memcpy(r.data(), &aKey, 4);
  // At most 200 characters are copied into the zeroed buffer, so byte 204 remains a terminator
  // even when aText is longer.
  std::memcpy(r.data() + kTextAt, aText.data(), std::min<size_t>(aText.size(), kTextLength - 1));
  return r;
}
uint32_t KeyOf(const uint8_t* aRecord) { return U32(aRecord); }

// The bytes are copied because the scan's buffer is given back before Iterated returns. A fixed
// 212 bytes are taken, so this callback suits the table with Key and the 200-character Text, not
// the tiny or the big one.
TzbRecordIteratorResult CollectRefs(void* aCookie, int64_t aRefNr, PzbByteArray aRecord) {
  auto& out = *static_cast<std::vector<std::pair<int64_t, TBytes>>*>(aCookie);
  out.emplace_back(aRefNr, aRecord ? TBytes(aRecord, aRecord + kVariableLength) : TBytes{});
  return rirContinue;
}

bool EvenVariableKey(void*, PzbByteArray aBuffer) { return KeyOf(aBuffer) % 2 == 0; }

// The subclasses fill this by position: {false, true, false} is raw and tiny. Reordering the
// members would silently change what their tests cover.
struct TConfig {
  bool Smart = true;  // records compressed by "Smart", else kept as they are
  bool Tiny = false;  // one Int32 field: an 8-byte record buffer
  bool Big = false;   // Text holds 4050 characters
};

// A "ZB!2" table on disk with the variable record engine; each test works
// in one open transaction.
class VariableTable : public TEngineTableTest {
 protected:
  // The dictionary must be complete before CreateEngines runs, since the engine is made from it.
  // Without a compression descriptor the engine ends up with the null compressor, which the tiny
  // test checks.
  explicit VariableTable(TConfig aConfig = {}) : fConfig(aConfig) {
    TzbFieldsDescriptor* fields = fDict.FieldsDescriptor();
    fields->AddField("Key", "", zbtInt32, 0, 0, false);
    if (!aConfig.Tiny) fields->AddField("Text", "", zbtNullString, aConfig.Big ? 4050 : 200, 0, false);
    TzbHeapRecordDescriptor* records = AddHeapRecords(fDict);
    if (aConfig.Smart) records->AddRecordCompressionDescriptor();
  }

  void CreateEngines(TzbBaseTransaction* aTrans) override {
    fEngine = TzbBaseRecordEngine::CreateEngine(fDict, {fAccess.get()}, aTrans);
    // The cast gives null if the name in the dictionary led to another engine class. The helpers
    // need the concrete type for HeapEngine() and HeaderSection().
    fVariable = dynamic_cast<TzbVariableRecordEngine*>(fEngine.get());
    ASSERT_NE(nullptr, fVariable);
  }
  void DropEngines() override {
    // fVariable points to the object fEngine owns, so it is cleared along with it and does not
    // dangle until CreateEngines sets it again.
    fVariable = nullptr;
    fEngine.reset();
  }

  TzbBaseHeapEngine* Heap() { return fVariable->HeapEngine(); }
  int64_t Add(uint32_t aKey, const std::string& aText) {
    TBytes r = RecordOf(aKey, aText);
    // Reference 0 stands for no record, so starting from it shows an AddRecord that reports
    // nothing.
    int64_t ref = 0;
    fEngine->AddRecord(fTrans.get(), ref, r.data());
    EXPECT_NE(0, ref);
    return ref;
  }
  void Update(int64_t aRef, uint32_t aKey, const std::string& aText) {
    TBytes r = RecordOf(aKey, aText);
    fEngine->UpdateRecord(fTrans.get(), aRef, r.data(), nullptr);
  }
  TBytes Read(int64_t aRef) {
    // The filler makes bytes that ReadRecord leaves untouched differ from the expected record,
    // whose unused bytes are zero.
    TBytes r(kVariableLength, 0xAA);
    fEngine->ReadRecord(fTrans.get(), aRef, r.data());
    return r;
  }
  uint32_t Count() {
    uint32_t n = 0;
    fEngine->GetRecordCount(fTrans.get(), n);
    return n;
  }
  // The stored segment of a heap reference, flag byte first.
  TBytes Segment(int64_t aRef) {
    uint16_t size = 0;
    TzbHeldBlock held;
    uint8_t* p = Heap()->GetSegment(fTrans.get(), aRef, false, size, held.Block, held.Release);
    // The bytes are copied while held is still in scope, so the result does not depend on the
    // block staying available and can serve as a saved state before PatchSegment.
    return TBytes(p, p + size);
  }
  // Changes the stored segment of aRef in the transaction's image.
  template <class F>
  void PatchSegment(int64_t aRef, F&& aChange) {
    uint16_t size = 0;
    TzbHeldBlock held;
    uint8_t* p = Heap()->GetSegment(fTrans.get(), aRef, true, size, held.Block, held.Release);
    aChange(p, size);
  }
  TBytes SectionBytes() {
    auto h = Header();
    // As the tests use it, the section holds the record count at 0, the first data block at 4, the
    // last one at 8 and the heap map at 12, four bytes each. The remaining eight bytes are
    // expected to be zero.
    const uint8_t* at = h->Header + fVariable->HeaderSection();
    return TBytes(at, at + 24);
  }
  std::vector<std::pair<int64_t, TBytes>> Iterated(bool aBackward, TzbBaseFilterEngine* aFilter = nullptr) {
    std::vector<std::pair<int64_t, TBytes>> out;
    // The scan must overwrite this -1 with 0 when it ends. Passing a null data pointer lets the
    // engine supply the buffer, and the pointer must be null again afterwards.
    int64_t ref = -1;
    PzbByteArray data = nullptr;
    if (aBackward)
      fEngine->IterateBackward(fTrans.get(), ref, &data, &CollectRefs, &out, aFilter);
    else
      fEngine->Iterate(fTrans.get(), ref, &data, &CollectRefs, &out, aFilter);
    EXPECT_EQ(0, ref);
    EXPECT_EQ(nullptr, data);  // the pool buffer went back
    return out;
  }
  // Adds records of aText until one lands in a second block; the first
  // block is then full. Their references in order.
  std::vector<int64_t> FillFirstBlock(const std::string& aText) {
    // Keys count from 1, so refs[i] holds key i + 1. The upper 32 bits of a reference are the
    // block number; the loop ends when they differ from those of the first reference, which leaves
    // the last record alone in the new block and refs.size() - 1 records of this call in the
    // first.
    std::vector<int64_t> refs;
    for (uint32_t key = 1;; ++key) {
      refs.push_back(Add(key, aText));
      if (refs.size() > 1 && static_cast<uint64_t>(refs.back()) >> 32 != static_cast<uint64_t>(refs.front()) >> 32)
        return refs;
    }
  }

  TConfig fConfig;
  TzbDataDictionary fDict;
  std::unique_ptr<TzbBaseRecordEngine> fEngine;
  TzbVariableRecordEngine* fVariable = nullptr;
};

class VariableRecordEngineTest : public VariableTable {};

TEST(VariableRecordEngineCheck, RegisteredAsVariable) {
  // The lookup uses lower case while the dictionaries say "Variable", so it also shows that engine
  // names are matched without regard to case.
  EXPECT_EQ(TzbVariableRecordEngine::StaticClass(), TzbBaseRecordEngine::FindEngineClass("variable")->MetaClass());
}

TEST(VariableRecordEngineCheck, DictionaryCheckTable) {
  TzbDataDictionary plain;  // a static record descriptor naming "Variable"
  plain.FieldsDescriptor()->AddField("Key", "", zbtInt32, 0, 0, false);
  plain.AddRecordDescriptor()->SetRecordEngine("Variable");
  EXPECT_EQ(10004u, zbErrorCodeOf([&] { TzbBaseSubEngine::CheckValidAll(plain); }));
  EXPECT_TRUE(zbContains(zbMessageOf([&] { TzbBaseSubEngine::CheckValidAll(plain); }),
                         "Record descriptor must be a TzbHeapRecordDescriptor is required"));

  TzbDataDictionary noHeap;
  noHeap.FieldsDescriptor()->AddField("Key", "", zbtInt32, 0, 0, false);
  AddHeapRecords(noHeap)->RemoveHeapDescriptor();
  EXPECT_TRUE(
      zbContains(zbMessageOf([&] { TzbBaseSubEngine::CheckValidAll(noHeap); }), "A HeapDescriptor is required"));

  TzbDataDictionary unknown;
  unknown.FieldsDescriptor()->AddField("Key", "", zbtInt32, 0, 0, false);
  // The record engine and heap are in order here, so the error can come from the unknown
  // compression name alone.
  AddHeapRecords(unknown)->AddRecordCompressionDescriptor()->SetRecordCompressionEngine("Tight");
  EXPECT_EQ(15503u, zbErrorCodeOf([&] { TzbBaseSubEngine::CheckValidAll(unknown); }));

  // 4100 + 25 bytes need an 8 KB block.
  TzbDataDictionary big;
  // A 4096-byte field and four bytes of null flags make the record length of 4100 asserted below.
  // The block size is read after the check has run.
  big.FieldsDescriptor()->AddField("Big", "", zbtByteArray, 4096, 0, false);
  AddHeapRecords(big);
  ASSERT_EQ(4100, big.FieldsDescriptor()->RecordLength());
  TzbBaseSubEngine::CheckValidAll(big);
  EXPECT_EQ(zbbs8k, big.FilesDescriptor()->FileDescriptor(0)->BlockSize());

  TzbDataDictionary huge;
  // 65530 bytes of field, 4 of flags and the same 25 bytes extra come to 65559, more than 64 KB.
  // The code is the one AddRecord gives for a record that fits no segment.
  huge.FieldsDescriptor()->AddField("Huge", "", zbtByteArray, 65530, 0, false);
  AddHeapRecords(huge);
  EXPECT_EQ(15495u, zbErrorCodeOf([&] { TzbBaseSubEngine::CheckValidAll(huge); }));
}

TEST_F(VariableRecordEngineTest, StoredBytesAreByteExact) {
  EXPECT_EQ(TzbSmartRecordCompressionEngine::StaticClass(), fVariable->CompressionEngine()->ClassType());
  EXPECT_EQ(kVariableLength, fEngine->RecordLength());
  EXPECT_EQ(TBytes(24, 0), SectionBytes());
  const int64_t shortRef = Add(7, "ab");
  const int64_t longRef = Add(8, "hello world");
  // Compressed to 8 bytes: padded to 9, the last byte counting the pad.
  EXPECT_EQ((TBytes{8, 0x00, 7, 0, 0, 0, 'a', 'b', 0, 1}), Segment(shortRef));
  // One byte of null flags, four of key, eleven characters and a terminator make 17 bytes. That is
  // not below nine, so there is no padding, the flag stays 0 and the segment has 18 bytes. For
  // "ab" the same sum gives 8, hence flag 8 and a pad byte.
  const TBytes longSegment = {0, 0x00, 8, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', 0};
  EXPECT_EQ(longSegment, Segment(longRef));
  EXPECT_EQ(RecordOf(7, "ab"), Read(shortRef));
  EXPECT_EQ(RecordOf(8, "hello world"), Read(longRef));

  const uint32_t block = static_cast<uint32_t>(static_cast<uint64_t>(shortRef) >> 32);
  // The lower half of a reference numbers the segments of a block from 1.
  EXPECT_EQ(1u, static_cast<uint32_t>(shortRef));
  EXPECT_EQ(2u, static_cast<uint32_t>(longRef));
  EXPECT_EQ("ZBHD", SignatureOf(block));
  const TBytes section = SectionBytes();
  EXPECT_EQ(2u, U32(section.data()));
  // With a single data block, the first and the last block of the chain are the same.
  EXPECT_EQ(block, U32(section.data() + 4));
  EXPECT_EQ(block, U32(section.data() + 8));
  EXPECT_NE(0u, U32(section.data() + 12));  // the heap map
  EXPECT_EQ("ZBHM", SignatureOf(U32(section.data() + 12)));
  EXPECT_EQ(TBytes(8, 0), TBytes(section.begin() + 16, section.end()));
  EXPECT_EQ(Heap()->ID(), fEngine->GetRecoverID());

  // Reading the same references after a reopen shows that they and the stored bytes do not depend
  // on the state of the engine object.
  Reopen();
  EXPECT_EQ(RecordOf(7, "ab"), Read(shortRef));
  EXPECT_EQ(longSegment, Segment(longRef));
  EXPECT_EQ(2u, Count());
}

class VariableTinyTest : public VariableTable {
 protected:
  VariableTinyTest() : VariableTable({false, true, false}) {}
};

TEST_F(VariableTinyTest, RawRecordsShorterThanNineBytesArePadded) {
  EXPECT_EQ(TzbNullRecordCompressionEngine::StaticClass(), fVariable->CompressionEngine()->ClassType());
  ASSERT_EQ(8, fEngine->RecordLength());
  TBytes record = {1, 2, 3, 4, 0, 0, 0, 0};
  int64_t ref = 0;
  fEngine->AddRecord(fTrans.get(), ref, record.data());
  // Flag 10 is 8 for padded plus 2 for raw. The eight record bytes follow and one byte fills up to
  // nine; here it is 0, where the compressed record "ab" ends in a pad count of 1.
  EXPECT_EQ((TBytes{10, 1, 2, 3, 4, 0, 0, 0, 0, 0}), Segment(ref));
  record[0] = 9;
  // With one buffer for both, the engine has to store the new record before it writes the old one
  // back. Afterwards record[0] is the old 1, while the table holds 9.
  fEngine->UpdateRecord(fTrans.get(), ref, record.data(), record.data());  // old and new in one buffer
  EXPECT_EQ(1, record[0]);
  TBytes back(8, 0xAA);
  fEngine->ReadRecord(fTrans.get(), ref, back.data());
  EXPECT_EQ((TBytes{9, 2, 3, 4, 0, 0, 0, 0}), back);
  Reopen();
  fEngine->ReadRecord(fTrans.get(), ref, back.data());
  EXPECT_EQ((TBytes{9, 2, 3, 4, 0, 0, 0, 0}), back);
}

TEST_F(VariableRecordEngineTest, ARecordThatOutgrowsItsBlockIsForwardedAndKeepsItsReference) {
  const std::vector<int64_t> refs = FillFirstBlock(std::string(40, 'f'));
  const int64_t moved = refs[3];
  const uint32_t count = Count();
  // A text of 40 makes a segment of 47 bytes and one of 200 a segment of 207. The first block had
  // no room for one more small segment, so the 160 bytes of growth force the record out.
  Update(moved, 4, std::string(200, 'g'));
  EXPECT_EQ(count, Count());
  EXPECT_EQ(RecordOf(4, std::string(200, 'g')), Read(moved));

  // Home: flag 4 and the target's reference, 9 bytes; the target has flag 1.
  const TBytes home = Segment(moved);
  ASSERT_EQ(9u, home.size());
  EXPECT_EQ(4, home[0]);
  int64_t target = 0;
  std::memcpy(&target, home.data() + 1, 8);
  EXPECT_NE(static_cast<uint64_t>(target) >> 32, static_cast<uint64_t>(moved) >> 32);
  EXPECT_EQ(1, Segment(target)[0]);

  // Scans report it once, under its home reference, in both directions.
  const auto forward = Iterated(false);
  ASSERT_EQ(refs.size(), forward.size());
  EXPECT_EQ(1, std::count_if(forward.begin(), forward.end(), [&](const auto& e) { return e.first == moved; }));
  EXPECT_EQ(0, std::count_if(forward.begin(), forward.end(), [&](const auto& e) { return e.first == target; }));
  auto backward = Iterated(true);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, backward);

  // The reference of the target is not a record's.
  TBytes r = RecordOf(4, "x");
  // Flag 1 marks a segment reachable through its home alone, so changing or deleting it directly
  // must fail; otherwise the home would point to a segment that is gone or holds something else.
  EXPECT_EQ(15412u, zbErrorCodeOf([&] { fEngine->UpdateRecord(fTrans.get(), target, r.data(), nullptr); }));
  EXPECT_EQ(15412u, zbErrorCodeOf([&] { fEngine->DeleteRecord(fTrans.get(), target); }));

  // Smaller again: the old target goes and the record is home again.
  TBytes old(kVariableLength);
  r = RecordOf(4, "back");
  // The old record has to be fetched through the forward reference before the target is freed, so
  // old must still hold the 200 characters.
  fEngine->UpdateRecord(fTrans.get(), moved, r.data(), old.data());
  EXPECT_EQ(RecordOf(4, std::string(200, 'g')), old);
  EXPECT_EQ(0, Segment(moved)[0]);
  EXPECT_EQ(15493u, zbErrorCodeOf([&] { Segment(target); }));
  EXPECT_EQ(r, Read(moved));

  // Forwarded again, reopened, then deleted: both segments go.
  Update(moved, 4, std::string(200, 'h'));
  // The temporary vector from Segment lives until the end of the full expression, which is long
  // enough for memcpy.
  std::memcpy(&target, Segment(moved).data() + 1, 8);
  Reopen();
  EXPECT_EQ(RecordOf(4, std::string(200, 'h')), Read(moved));
  fEngine->DeleteRecord(fTrans.get(), moved);
  EXPECT_EQ(count - 1, Count());
  EXPECT_EQ(15493u, zbErrorCodeOf([&] { Read(moved); }));
  EXPECT_NE(0u, zbErrorCodeOf([&] { Segment(target); }));
  EXPECT_EQ(refs.size() - 1, Iterated(false).size());
}

TEST_F(VariableRecordEngineTest, ScansPositionsAndRecordNumbers) {
  // Empty table.
  EXPECT_TRUE(Iterated(false).empty());
  // The 5 must be replaced by 0, so a failed RecNoSet leaves no stale reference behind.
  int64_t ref = 5;
  EXPECT_EQ(8706u, fEngine->RecNoSet(fTrans.get(), 1, ref, nullptr, false));
  EXPECT_EQ(0, ref);
  // Position 0 means before the first record, and a result of 0 means there is none. Reaching the
  // end is no error, and the buffer may be null.
  fEngine->ReadNextRecord(fTrans.get(), 0, ref, nullptr);
  EXPECT_EQ(0, ref);

  std::vector<int64_t> refs = FillFirstBlock(std::string(60, 'a'));
  for (uint32_t k = 0; k < 5; ++k) refs.push_back(Add(1000 + k, "tail"));
  // Deleted references still position a scan inside their block.
  fEngine->DeleteRecord(fTrans.get(), refs[1]);
  int64_t next = 0;
  TBytes r(kVariableLength);
  fEngine->ReadNextRecord(fTrans.get(), refs[1], next, r.data());
  EXPECT_EQ(refs[2], next);
  EXPECT_EQ(3u, KeyOf(r.data()));
  fEngine->ReadPrevRecord(fTrans.get(), refs[2], next, nullptr);
  EXPECT_EQ(refs[0], next);
  // From here on the indexes are shifted: refs[0] is key 1, refs[1] key 3 and refs[2] key 4. The
  // checks near the end of the test rely on this.
  refs.erase(refs.begin() + 1);

  // ReadNextRecord and ReadPrevRecord walk what Iterate reports.
  std::vector<int64_t> walked;
  for (fEngine->ReadNextRecord(fTrans.get(), 0, next, nullptr); next != 0;
       fEngine->ReadNextRecord(fTrans.get(), next, next, nullptr))
    walked.push_back(next);
  EXPECT_EQ(refs, walked);
  walked.clear();
  for (fEngine->ReadPrevRecord(fTrans.get(), 0, next, nullptr); next != 0;
       fEngine->ReadPrevRecord(fTrans.get(), next, next, nullptr))
    walked.push_back(next);
  std::reverse(walked.begin(), walked.end());
  EXPECT_EQ(refs, walked);

  TzbCallbackFilterDescriptor evenDesc(nullptr, &EvenVariableKey);
  std::unique_ptr<TzbBaseFilterEngine> even(new TzbCallbackFilterEngine(&evenDesc, nullptr));
  even->SetActive(true);
  for (TzbBaseFilterEngine* filter : {static_cast<TzbBaseFilterEngine*>(nullptr), even.get()}) {
    SCOPED_TRACE(filter ? "even keys" : "all records");
    const auto forward = Iterated(false, filter);
    const uint32_t n = static_cast<uint32_t>(forward.size());
    ASSERT_GT(n, 3u);
    for (uint32_t i = 0; i < n; ++i) {
      if (filter) {
        EXPECT_EQ(0u, KeyOf(forward[i].second.data()) % 2);
      }
      // Record numbers count from 1 among the records the filter lets through, from the end if the
      // last argument is true. With ten matches, the first is number 1 forwards and 10 backwards.
      uint32_t recNo = 0;
      EXPECT_EQ(0u, fEngine->RecNoGet(fTrans.get(), forward[i].first, filter, recNo, false));
      EXPECT_EQ(i + 1, recNo);
      EXPECT_EQ(0u, fEngine->RecNoGet(fTrans.get(), forward[i].first, filter, recNo, true));
      EXPECT_EQ(n - i, recNo);
      EXPECT_EQ(0u, fEngine->RecNoSet(fTrans.get(), i + 1, ref, filter, false));
      EXPECT_EQ(forward[i].first, ref);
      EXPECT_EQ(0u, fEngine->RecNoSet(fTrans.get(), n - i, ref, filter, true));
      EXPECT_EQ(forward[i].first, ref);
    }
    EXPECT_EQ(8706u, fEngine->RecNoSet(fTrans.get(), n + 1, ref, filter, false));
  }
  // An odd key under the filter: 8709 and the matches before it.
  uint32_t recNo = 9;
  // Key 2 was deleted, so no even key precedes key 3 and the 9 must become 0. For the same reason
  // key 4 is the first match.
  EXPECT_EQ(8709u, fEngine->RecNoGet(fTrans.get(), refs[1], even.get(), recNo, false));  // key 3
  EXPECT_EQ(0u, recNo);                                                                  // keys 1 and 3 come first
  EXPECT_EQ(0u, fEngine->RecNoGet(fTrans.get(), refs[2], even.get(), recNo, false));     // key 4
  EXPECT_EQ(1u, recNo);

  // One record through iterator and filter.
  std::vector<std::pair<int64_t, TBytes>> got;
  PzbByteArray data = nullptr;
  // A record the filter rejects is skipped without calling the iterator, and the result still says
  // to continue.
  EXPECT_EQ(rirContinue, fEngine->ReadRecordForIterate(fTrans.get(), refs[1], &data, &CollectRefs, &got, even.get()));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(rirContinue, fEngine->ReadRecordForIterate(fTrans.get(), refs[2], &data, &CollectRefs, &got, even.get()));
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(RecordOf(4, std::string(60, 'a')), got[0].second);
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(12289u, zbErrorCodeOf([&] { fEngine->ReplaceAllRecords(fTrans.get(), {}); }));
}

TEST_F(VariableRecordEngineTest, RecoverIterateReadsOneRawBlock) {
  const std::vector<int64_t> refs = FillFirstBlock(std::string(40, 'r'));
  Update(refs[0], 1, std::string(200, 'R'));  // forwarded into the second block
  const uint32_t first = static_cast<uint32_t>(static_cast<uint64_t>(refs[0]) >> 32);
  const uint32_t second = static_cast<uint32_t>(static_cast<uint64_t>(refs.back()) >> 32);
  auto recover = [&](uint32_t aBlock, uint32_t aAsNumber) {
    std::vector<std::pair<int64_t, TBytes>> got;
    TzbReleaseMethod release;
    // The block is fetched directly, past the record engine, and has to be given back through
    // release once RecoverIterate is done with it.
    PzbBlock block = fAccess->GetBlock(fTrans.get(), aBlock, 0, false, release);
    PzbByteArray data = nullptr;
    EXPECT_EQ(rirContinue, fEngine->RecoverIterate(block, aAsNumber, &data, &CollectRefs, &got));
    release(block);
    return got;
  };
  EXPECT_TRUE(recover(first, first + 1).empty());  // not the block asked for
  EXPECT_TRUE(recover(U32(SectionBytes().data() + 12), U32(SectionBytes().data() + 12)).empty());  // a heap map
  // The first block has refs.size() - 1 segments, and one of them is now a forward reference
  // without record data.
  EXPECT_EQ(refs.size() - 2, recover(first, first).size());  // the forward reference is passed over
  const auto got = recover(second, second);
  ASSERT_EQ(2u, got.size());  // the last record and the forward target
  // A single block does not tell under which home reference a forwarded record belongs, so
  // recovered records arrive with reference 0. Their order in the block identifies them: the
  // target was stored after the last record.
  for (const auto& g : got) EXPECT_EQ(0, g.first);
  EXPECT_EQ(RecordOf(1, std::string(200, 'R')), got[1].second);
}

TEST_F(VariableRecordEngineTest, DamagedSegmentsRaise8962) {
  const int64_t shortRef = Add(7, "ab");
  const int64_t textRef = Add(8, "hello");
  const std::vector<int64_t> refs = FillFirstBlock(std::string(40, 'd'));
  Update(refs[2], 3, std::string(200, 'F'));
  const int64_t forwarded = refs[2];
  struct TCase {
    const char* What;
    int64_t Ref;
    std::function<void(uint8_t*, uint16_t)> Patch;
  };
  // Each patch changes bytes but not the segment's length. shortRef is used for padding, as its
  // payload is exactly nine bytes and a pad count of 9 would leave nothing; textRef has 12 bytes,
  // flag 0 and no padding, so its last byte is the terminator.
  const TCase cases[] = {
      {"unknown flag", shortRef, [](uint8_t* p, uint16_t) { p[0] = 0x40; }},
      {"pad count too large", shortRef, [](uint8_t* p, uint16_t n) { p[n - 1] = 9; }},
      {"pad count zero", shortRef, [](uint8_t* p, uint16_t n) { p[n - 1] = 0; }},
      {"missing terminator", textRef, [](uint8_t* p, uint16_t n) { p[n - 1] = 'x'; }},
      {"forward flag on a record", textRef, [](uint8_t* p, uint16_t) { p[0] = 4; }},
      {"raw record shorter than the buffer", textRef, [](uint8_t* p, uint16_t) { p[0] = 2; }},
      {"forward to nothing", forwarded, [](uint8_t* p, uint16_t) { std::memset(p + 1, 0, 8); }},
      {"forward to a home segment", forwarded, [&](uint8_t* p, uint16_t) { std::memcpy(p + 1, &textRef, 8); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TBytes saved = Segment(c.Ref);
    PatchSegment(c.Ref, c.Patch);
    EXPECT_EQ(8962u, zbErrorCodeOf([&] { Read(c.Ref); }));
    EXPECT_EQ(8962u, zbErrorCodeOf([&] { Iterated(false); }));
    // Undoing the damage keeps the cases independent, and the full scan proves it before the next
    // patch. The 2 added to refs.size() are shortRef and textRef.
    PatchSegment(c.Ref, [&](uint8_t* p, uint16_t) { std::memcpy(p, saved.data(), saved.size()); });
    EXPECT_EQ(refs.size() + 2, Iterated(false).size());
  }
}

TEST_F(VariableRecordEngineTest, DamagedChainsAndSectionsAreReported) {
  const std::vector<int64_t> refs = FillFirstBlock(std::string(60, 'c'));
  const uint32_t first = static_cast<uint32_t>(static_cast<uint64_t>(refs.front()) >> 32);
  const uint32_t second = static_cast<uint32_t>(static_cast<uint64_t>(refs.back()) >> 32);
  auto setNext = [&](uint32_t aBlock, uint32_t aNext) {
    // Bytes 16 to 19 of a data block hold the number of the next block in the chain.
    Patch(aBlock, [&](PzbBlock p) { std::memcpy(p + 16, &aNext, 4); });
  };
  setNext(first, first);  // a circle
  // The scan must notice that it comes back to a block, or it would run forever.
  EXPECT_EQ(8962u, zbErrorCodeOf([&] { Iterated(false); }));
  setNext(first, 999999);  // outside the file
  EXPECT_EQ(15409u, zbErrorCodeOf([&] { Iterated(false); }));
  setNext(first, second);
  EXPECT_EQ(refs.size(), Iterated(false).size());

  // No first block while records are counted.
  Patch(0, [&](PzbBlock p) { std::memset(p + fVariable->HeaderSection() + 4, 0, 8); });
  EXPECT_EQ(8961u, zbErrorCodeOf([&] { Iterated(false); }));
  Patch(0, [&](PzbBlock p) {
    std::memcpy(p + fVariable->HeaderSection() + 4, &first, 4);
    std::memcpy(p + fVariable->HeaderSection() + 8, &second, 4);
  });
  EXPECT_EQ(refs.size(), Iterated(false).size());

  // A last block with a successor cannot take a new block behind it.
  setNext(second, first);
  uint32_t code = 0;
  // The second block still has free space, so the first adds may succeed. The error comes when a
  // further block must be linked behind it; 100 records of 207 bytes are plenty to get there.
  for (uint32_t k = 0; k < 100 && code == 0; ++k) code = zbErrorCodeOf([&] { Add(k, std::string(200, 'n')); });
  EXPECT_EQ(8962u, code);
}

class VariableBigTest : public VariableTable {
 protected:
  VariableBigTest() : VariableTable({true, false, true}) {}

  // Key 1 and aText in a record of the big table.
  TBytes BigRecord(const std::string& aText) {
    // aText is copied without a limit, so it must not be longer than the Text field.
    TBytes r(static_cast<size_t>(fEngine->RecordLength()), 0);
    r[0] = 1;
    std::memcpy(r.data() + kTextAt, aText.data(), aText.size());
    return r;
  }
};

TEST_F(VariableBigTest, ARecordNoSegmentCanHoldIsRefusedAndNothingChanges) {
  const uint32_t max = Heap()->BlockHeapEngine()->MaxSegmentSize();
  // The seven bytes are 1 + 1 + 4 + 1. The bound also guarantees that the longer text below, max -
  // 6 characters, still fits the field's 4050, so that the segment size is the limit met.
  ASSERT_LT(max, 4050u + 7);  // flag, null flags, key, text and terminator
  // max - 7 characters fill the largest segment exactly; one more must be refused.
  TBytes fits = BigRecord(std::string(max - 7, 'a'));
  int64_t ref = 0;
  fEngine->AddRecord(fTrans.get(), ref, fits.data());
  EXPECT_EQ(max, Segment(ref).size());

  const uint32_t used = UsedBlocks();
  TBytes tooLarge = BigRecord(std::string(max - 6, 'b'));
  int64_t other = 0;
  EXPECT_EQ(15495u, zbErrorCodeOf([&] { fEngine->AddRecord(fTrans.get(), other, tooLarge.data()); }));
  EXPECT_EQ(0, other);
  EXPECT_EQ(15495u, zbErrorCodeOf([&] { fEngine->UpdateRecord(fTrans.get(), ref, tooLarge.data(), nullptr); }));
  EXPECT_EQ(1u, Count());
  // The refused add and update must not leave an allocated block or a changed count behind.
  EXPECT_EQ(used, UsedBlocks());
  TBytes back(fits.size());
  fEngine->ReadRecord(fTrans.get(), ref, back.data());
  EXPECT_EQ(fits, back);
}

// Random adds, updates and deletes beside a model, with reopens.
class VariableRecordModelTest : public VariableTable, public ::testing::WithParamInterface<bool> {
 protected:
  // GetParam() can be used here since it is static and GoogleTest sets the parameter before it
  // constructs the fixture.
  VariableRecordModelTest() : VariableTable({GetParam(), false, false}) {}

  void Verify(const std::map<int64_t, TBytes>& aModel) {
    EXPECT_EQ(aModel.size(), Count());
    for (const auto& [ref, record] : aModel) EXPECT_EQ(record, Read(ref)) << ref;
    const auto forward = Iterated(false);
    ASSERT_EQ(aModel.size(), forward.size());
    std::map<int64_t, TBytes> seen;
    // emplace refuses a reference already seen, so a forwarded record reported under its home
    // twice shows up here.
    for (const auto& [ref, record] : forward) EXPECT_TRUE(seen.emplace(ref, record).second) << "twice: " << ref;
    EXPECT_EQ(aModel, seen);
  }
};

TEST_P(VariableRecordModelTest, RandomChangesMatchTheModelAndSurviveReopen) {
  // Fixed seeds repeat the same sequence on every run with one standard library;
  // uniform_int_distribution may differ between libraries.
  std::mt19937 random(GetParam() ? 11 : 12);
  std::map<int64_t, TBytes> model;
  std::vector<int64_t> refs;
  uint32_t forwarded = 0;
  auto text = [&] { return std::string(std::uniform_int_distribution<size_t>(0, 199)(random), 'a' + random() % 26); };
  for (int step = 1; step <= 1200; ++step) {
    const uint32_t op = random() % 10;
    // About 40 percent adds, 40 percent updates and 20 percent deletes. An empty table forces an
    // add, which also keeps the modulo by refs.size() below from dividing by zero.
    if (refs.empty() || op < 4) {
      const uint32_t key = random();
      const std::string t = text();
      const int64_t ref = Add(key, t);
      // Deleted references leave the model, so the engine may give them out again; only a
      // reference still in use counts as a duplicate.
      ASSERT_TRUE(model.emplace(ref, RecordOf(key, t)).second) << "reference given twice";
      refs.push_back(ref);
    } else if (op < 8) {
      const int64_t ref = refs[random() % refs.size()];
      const uint32_t key = random();
      const std::string t = text();
      TBytes old(kVariableLength);
      TBytes r = RecordOf(key, t);
      fEngine->UpdateRecord(fTrans.get(), ref, r.data(), old.data());
      EXPECT_EQ(model[ref], old);
      model[ref] = r;
      // Flag 4 after an update means the record now lives elsewhere. The count proves later that
      // the compressed run really went through forwarding.
      if (Segment(ref)[0] == 4) ++forwarded;
    } else {
      const size_t at = random() % refs.size();
      fEngine->DeleteRecord(fTrans.get(), refs[at]);
      model.erase(refs[at]);
      refs.erase(refs.begin() + static_cast<ptrdiff_t>(at));
    }
    if (step % 300 == 0) {
      Reopen();
      Verify(model);
    }
  }
  if (GetParam()) {
    EXPECT_GT(forwarded, 0u);  // raw records never grow
  }
  Verify(model);
  // Deleting everything gives every data block back.
  for (int64_t ref : refs) fEngine->DeleteRecord(fTrans.get(), ref);
  EXPECT_EQ(0u, Count());
  const TBytes section = SectionBytes();
  // With no records left, the first and the last block number must be 0 again.
  EXPECT_EQ(0u, U32(section.data() + 4));
  EXPECT_EQ(0u, U32(section.data() + 8));
  Reopen();
  EXPECT_TRUE(Iterated(false).empty());
}

INSTANTIATE_TEST_SUITE_P(Compression, VariableRecordModelTest, ::testing::Bool(),
                         [](const auto& aInfo) { return aInfo.param ? "Smart" : "Raw"; });

}  // namespace
