// Batch inserts through the table cursor: the stream's layout, BLOBs written
// straight into the BLOB engine, and streams that do not keep to the layout,
// refused before anything goes in.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/zbllStreams.h"
#include "storage/zbsrBlobEngineBase.h"
#include "tests/engine/fuzz/zbsrInsertBatchFuzzEntries.h"
#include "tests/engine/zbsrTableCursorChangesTestSupport.h"
#include "tests/transport/zbTransportFuzzGenerator.h"

namespace {

using namespace zbCursorTest;

// Drives RecordInsertBatch with hand-built byte streams and checks that a batch goes in whole or
// leaves the table as it was. Rows paired with optional BLOB contents become a stream, which a
// test may damage before handing it to a cursor; the BLOBs are then read back through the table's
// engines rather than through the cursor. A stream starts with four lead bytes and a count, so the
// count sits at offset 4 and the first entry at offset 8, positions the tests patch directly. The
// BLOB cases share a cursor and table opened anew for each test, while the key and no-engine cases
// use those of the base fixture.
struct TEntry {
  TRow Row;
  std::optional<std::string> Blob = std::nullopt;  // the BLOB field's content; none: null
};

// Streams of the entry form: length, record, then the BLOBs' lengths and
// contents, a BLOB field holding its content's offset in the stream.
class TableCursorBatchTest : public TTableChangesTest {
 protected:
  // A failed ASSERT in the base SetUp returns only from that function, so the check after it keeps
  // this one from building on a half-made fixture.
  void SetUp() override {
    TTableChangesTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(BuildChangesTable("TB", false, true), 0u) << LastConvertedText();
    ASSERT_EQ(OpenCursor(fBlobCursor, "TB"), 0u) << LastConvertedText();
    fBlobTable = fBlobCursor->Table();
    ASSERT_NE(fBlobTable->BlobEngine(), nullptr);
  }
  // The cursor goes before the base fixture takes down what it was opened on. It is still null
  // when SetUp stopped early.
  void TearDown() override {
    if (fBlobCursor) FreeCursor(fBlobCursor);
    TTableChangesTest::TearDown();
  }

  // Appends the value in the machine's own byte order, the same order Set32 patches with.
  static void Put32(std::vector<uint8_t>& aOut, int32_t aValue) {
    const auto* p = reinterpret_cast<const uint8_t*>(&aValue);
    aOut.insert(aOut.end(), p, p + 4);
  }
  // Never grows the vector: aAt + 4 must not exceed its size, or the copy writes past the end. A
  // caller whose stream may have been cut short checks the size first.
  static void Set32(std::vector<uint8_t>& aOut, size_t aAt, int32_t aValue) {
    std::memcpy(aOut.data() + aAt, &aValue, 4);
  }
  // An entry with a BLOB needs a table whose field 4 is the BLOB field. With a record of 40 bytes
  // and the BLOB "one", the entry's length is 40 + 4 + 3 = 47, and the entry takes 51 bytes of the
  // stream with its own length field.
  std::vector<uint8_t> Stream(TzbServerBaseTable* aTable, const std::vector<TEntry>& aEntries) {
    std::vector<uint8_t> out;
    Put32(out, 0x5A5A5A5A);
    Put32(out, static_cast<int32_t>(aEntries.size()));
    TzbFieldsDescriptor* fields = aTable->FieldsDescriptor();
    for (const TEntry& entry : aEntries) {
      // The length is not known until the BLOB is in, so a zero holds its place and is patched at
      // the end of the loop.
      const size_t lengthAt = out.size();
      Put32(out, 0);
      const size_t recordAt = out.size();
      std::vector<uint8_t> record = Record(aTable, entry.Row);
      out.insert(out.end(), record.begin(), record.end());
      if (entry.Blob) {
        // Taken before the BLOB's length is appended, so the field points at the four length
        // bytes, with the content right behind them.
        const int64_t offset = static_cast<int64_t>(out.size());
        Put32(out, static_cast<int32_t>(entry.Blob->size()));
        out.insert(out.end(), entry.Blob->begin(), entry.Blob->end());
        // The field is set in a copy that has eight zero bytes to spare behind the record. Only
        // the record's own size is copied back, which leaves the BLOB already appended after it
        // untouched.
        std::vector<uint8_t> withBlob(out.begin() + static_cast<ptrdiff_t>(recordAt),
                                      out.begin() + static_cast<ptrdiff_t>(recordAt + record.size()));
        withBlob.resize(withBlob.size() + 8);
        fields->SetRecordField(4, withBlob.data(), &offset);
        std::memcpy(out.data() + recordAt, withBlob.data(), record.size());
      }
      Set32(out, lengthAt, static_cast<int32_t>(out.size() - recordAt));
    }
    return out;
  }
  // The stream is not rewound, so the cursor receives it positioned where the write ended.
  static uint32_t InsertBatch(TzbServerTableCursor* aCursor, const std::vector<uint8_t>& aBytes) {
    TzbMemoryStream stream;
    stream.Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
    return aCursor->RecordInsertBatch(&stream);
  }
  // The BLOB contents of the table's records, in physical order ("-" for
  // null).
  std::vector<std::string> Blobs() {
    std::vector<std::string> blobs;
    auto* trans = new TzbServerTransaction(fEngine->BufferManager(), nullptr, false, false, true);
    std::vector<uint8_t> r = Buffer(fBlobTable);
    // Reference 0 asks for the first record, and a next of 0 marks the end of the table.
    int64_t ref = 0;
    for (;;) {
      int64_t next = 0;
      fBlobTable->RecordEngine()->ReadNextRecord(trans, ref, next, r.data());
      if (next == 0) break;
      bool isNull = true;
      int64_t blobNr = 0;
      fBlobTable->FieldsDescriptor()->GetRecordField(4, r.data(), isNull, &blobNr);
      if (isNull) {
        blobs.push_back("-");
      } else {
        TzbMemoryStream content;
        // Asks for at most 1 MiB, so contents compared through this helper have to stay within
        // that.
        EXPECT_EQ(fBlobTable->BlobEngine()->Read(trans, blobNr, 0, 1 << 20, {}, content), 0u);
        blobs.emplace_back(static_cast<const char*>(content.Memory()), static_cast<size_t>(content.Size()));
      }
      ref = next;
    }
    trans->Rollback();
    return blobs;
  }

  TzbServerTableCursor* fBlobCursor = nullptr;
  TzbServerBaseTable* fBlobTable = nullptr;
};

TEST_F(TableCursorBatchTest, WellFormedBatchesGoIn) {
  std::vector<uint8_t> bytes =
      Stream(fBlobTable, {{{"a", 1, 1}, "first"}, {{"b", 2, 2}, std::nullopt}, {{"c", 3, 3}, ""}});
  // A reused stream keeps bytes after its last entry.
  bytes.insert(bytes.end(), 37, 0xEE);
  ASSERT_EQ(InsertBatch(fBlobCursor, bytes), 0u) << LastConvertedText();
  EXPECT_EQ(Sorted(StoredRows(fBlobTable)), (std::vector<TRow>{{"a", 1, 1}, {"b", 2, 2}, {"c", 3, 3}}));
  // An empty BLOB becomes a null field.
  EXPECT_EQ(Blobs(), (std::vector<std::string>{"first", "-", "-"}));
  // The table started empty, so the counter has moved by one for each record of the batch.
  uint32_t counter = 0;
  ASSERT_EQ(fBlobCursor->AutoIncGet(counter), 0u);
  EXPECT_EQ(counter, 3u);
  // A count below 1 inserts nothing.
  std::vector<uint8_t> none = Stream(fBlobTable, {{{"d", 4, 4}, std::nullopt}});
  // Offset 4 is the count. The entry for "d" is still in the stream, yet the call succeeds and the
  // table keeps its three records.
  Set32(none, 4, -5);
  EXPECT_EQ(InsertBatch(fBlobCursor, none), 0u);
  EXPECT_EQ(StoredRows(fBlobTable).size(), 3u);
}

TEST_F(TableCursorBatchTest, AKeyViolationInItsOwnLevelLeavesNoRecordOfTheBatch) {
  Fill(fTable, {{"x", 3, 0}});
  // Entry "c" and the stored "x" share the value 3. Entries "a" and "b" come before the clash in
  // the stream, so their absence afterwards shows that the batch is undone as a whole.
  std::vector<uint8_t> bytes = Stream(fTable, {{{"a", 1, 1}}, {{"b", 2, 2}}, {{"c", 3, 3}}, {{"d", 4, 4}}});
  EXPECT_EQ(InsertBatch(fCursor, bytes), zbErr::KeyViolation);
  ExpectHolds({{"x", 3, 0}});
  // In the caller's transaction the transaction cannot commit.
  ASSERT_EQ(fDb->TransactionStart(false, false), 0u);
  EXPECT_EQ(InsertBatch(fCursor, bytes), zbErr::KeyViolation);
  // The failed batch leaves the surrounding transaction open but spoiled: commit is refused with a
  // code, and only the rollback after it ends the level.
  EXPECT_EQ(fDb->TransactionCommit(), 15443u);
  ASSERT_EQ(fDb->TransactionRollback(), 0u);
  ExpectHolds({{"x", 3, 0}});
}

// A BLOB field in a table built without a BLOB descriptor: its BLOBs have no
// engine to go to and the batch is refused with a coded error; null and empty
// BLOBs need none.
TEST_F(TableCursorBatchTest, BlobsOfATableWithoutABlobEngineAreRefused) {
  ASSERT_EQ(BuildChangesTable("TN", false, false,
                              [](TzbDataDictionary& aDict) {
                                aDict.FieldsDescriptor()->AddField("Data", "", zbtBlob, 0, 0, false);
                              }),
            0u)
      << LastConvertedText();
  // Makes fTable and fCursor stand for the new table, which the rest of the test works on.
  UseTable("TN");
  ASSERT_EQ(fTable->BlobEngine(), nullptr);
  // The first entry alone would be acceptable; the content in the second refuses both, so the
  // table stays empty.
  EXPECT_EQ(InsertBatch(fCursor, Stream(fTable, {{{"a", 1, 1}, std::nullopt}, {{"b", 2, 2}, "content"}})),
            zbErr::NotSupported);
  EXPECT_TRUE(StoredRows(fTable).empty());
  ASSERT_EQ(InsertBatch(fCursor, Stream(fTable, {{{"a", 1, 1}, std::nullopt}, {{"c", 3, 3}, ""}})), 0u)
      << LastConvertedText();
  EXPECT_EQ(Sorted(StoredRows(fTable)), (std::vector<TRow>{{"a", 1, 1}, {"c", 3, 3}}));
}

TEST_F(TableCursorBatchTest, MalformedStreamsAreRefusedBeforeAnythingGoesIn) {
  const std::vector<uint8_t> good =
      Stream(fBlobTable, {{{"a", 1, 1}, "one"}, {{"b", 2, 2}, "two"}, {{"c", 3, 3}, std::nullopt}});
  const size_t recordLength = static_cast<size_t>(fBlobTable->FieldsDescriptor()->RecordLength());
  const size_t first = 8;                                   // the first entry's length
  // Skips the first entry: its length, its record, then the BLOB's length and the three bytes of
  // "one". With a record of 40 bytes that is 8 + 4 + 40 + 4 + 3 = 59.
  const size_t second = first + 4 + recordLength + 4 + 3;  // the second's
  // aEntry is the position of an entry's length, so the record begins four bytes later; the field
  // is overwritten in place there.
  auto blobOf = [&](std::vector<uint8_t>& aBytes, size_t aEntry, int64_t aOffset) {
    int64_t value = aOffset;
    fBlobTable->FieldsDescriptor()->SetRecordField(4, aBytes.data() + aEntry + 4, &value);
  };
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Break;
  };
  // Each case breaks one rule and leaves the rest of the stream intact. 0x7FFFFFF0 added to the
  // second entry's position exceeds the 32-bit signed range, so an end computed in that width
  // would wrap. The BLOB in the next entry is itself well formed, being "two" with its length, but
  // lies outside the entry that names it. A BLOB length of 4 runs one byte past the three of
  // "one".
  const std::vector<TCase> cases = {
      {"no count", [](std::vector<uint8_t>& b) { b.resize(6); }},
      {"more counted than present", [](std::vector<uint8_t>& b) { Set32(b, 4, 4); }},
      {"an entry past the end", [&](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
      {"a huge entry length", [&](std::vector<uint8_t>& b) { Set32(b, second, 0x7FFFFFF0); }},
      {"a negative entry length", [&](std::vector<uint8_t>& b) { Set32(b, second, -8); }},
      {"an entry shorter than a record",
       [&](std::vector<uint8_t>& b) { Set32(b, first, static_cast<int32_t>(recordLength - 1)); }},
      {"a BLOB inside the record", [&](std::vector<uint8_t>& b) { blobOf(b, first, first + 4); }},
      {"a BLOB in the next entry",
       [&](std::vector<uint8_t>& b) { blobOf(b, first, static_cast<int64_t>(second + 4 + recordLength)); }},
      {"a BLOB before the stream", [&](std::vector<uint8_t>& b) { blobOf(b, first, -4); }},
      {"a BLOB past the stream", [&](std::vector<uint8_t>& b) { blobOf(b, first, int64_t{1} << 40); }},
      {"a BLOB longer than its entry",
       [&](std::vector<uint8_t>& b) { Set32(b, first + 4 + recordLength, 4); }},
      {"a negative BLOB length",
       [&](std::vector<uint8_t>& b) { Set32(b, first + 4 + recordLength, -1); }},
  };
  // Every case starts from a fresh copy of the good stream and must leave the table empty, so a
  // refusal that let a record through shows up at the case that caused it.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes = good;
    c.Break(bytes);
    EXPECT_EQ(InsertBatch(fBlobCursor, bytes), zbErr::InvalidParameter);
    EXPECT_TRUE(StoredRows(fBlobTable).empty());
  }
  // The undamaged stream still goes in, which shows that the cases failed for their damage and
  // that the refusals left the cursor usable.
  ASSERT_EQ(InsertBatch(fBlobCursor, good), 0u);
  EXPECT_EQ(Blobs(), (std::vector<std::string>{"one", "two", "-"}));
}

// Streams the fuzzer found or that sit on the edges of the check; each must
// pass the entry's walk.
TEST_F(TableCursorBatchTest, KeptFuzzCases) {
  // In turn: no header at all, a count without an entry, an entry length of -1, the largest
  // positive count over one empty entry, and two entries counted where only one empty one is
  // present.
  const std::vector<std::vector<uint8_t>> cases = {
      {},
      {0, 0, 0, 0, 1, 0, 0, 0},
      {0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
      {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0},
      {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const std::vector<uint8_t>& c : cases) {
    const uint32_t result = zbsrInsertBatchFuzz::InsertBatch(c.data(), c.size());
    EXPECT_TRUE(result == 0 || result == zbErr::InvalidParameter);
  }
}

// The deterministic run: well-formed streams cut, flipped and renumbered;
// every batch goes in whole or not at all, and the table stays consistent.
TEST_F(TableCursorBatchTest, SeededMutationsKeepTheTableConsistent) {
  // The fixed seed makes every run produce the same streams, so a round named in a failure can be
  // reproduced.
  TGenerator generator(0x29C4A17);
  size_t expected = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<TEntry> entries;
    const uint32_t count = 1 + generator.Below(4);
    for (uint32_t i = 0; i < count; ++i) {
      std::optional<std::string> blob;
      if (generator.Below(2)) blob = std::string(generator.Below(40), static_cast<char>('a' + i));
      // The second value is unique across rounds, as at most four entries are made: round 7 uses
      // 70 to 73. Before mutation no batch can therefore clash on it with an earlier one.
      entries.push_back({TRow{"r", static_cast<int32_t>(round * 10 + i), 0}, blob});
    }
    std::vector<uint8_t> bytes = Stream(fBlobTable, entries);
    const uint32_t mutations = generator.Below(4);
    // A cut can shorten the stream to nothing, and the flip and the cut both need a non-zero size
    // to draw from, so the loop stops there.
    for (uint32_t m = 0; m < mutations && !bytes.empty(); ++m) {
      switch (generator.Below(4)) {
        case 0:
          // The XOR value lies between 1 and 255, never 0, so the byte is sure to change.
          bytes[generator.Below(static_cast<uint32_t>(bytes.size()))] ^= static_cast<uint8_t>(1 + generator.Below(255));
          break;
        case 1:
          bytes.resize(generator.Below(static_cast<uint32_t>(bytes.size())));
          break;
        case 2:
          // The signed remainder gives counts from -7 to 7, which covers negative, zero, too small
          // and too large ones.
          if (bytes.size() >= 8) Set32(bytes, 4, static_cast<int32_t>(generator.Next()) % 8);
          break;
        default:
          bytes.insert(bytes.end(), generator.Below(16), 0x00);
          break;
      }
    }
    // The check is run on its own first, and its verdict decides what the insert below has to
    // answer.
    const uint32_t checked = TzbServerTableCursor::stcCheckInsertBatch(
        bytes.data(), bytes.size(), *fBlobTable->FieldsDescriptor(), fBlobTable->BlobFields());
    const uint32_t result = InsertBatch(fBlobCursor, bytes);
    const size_t stored = StoredRows(fBlobTable).size();
    if (checked != 0) {
      EXPECT_EQ(result, zbErr::InvalidParameter) << "round " << round;
      EXPECT_EQ(stored, expected) << "round " << round;
    } else if (result == 0) {
      int32_t n = 0;
      if (bytes.size() >= 8) std::memcpy(&n, bytes.data() + 4, 4);
      // The count comes from the mutated stream, not from the entries built: four entries with the
      // count patched to 2 add two records, and a count of -5 adds none.
      expected += n > 0 ? static_cast<size_t>(n) : 0;
      EXPECT_EQ(stored, expected) << "round " << round;
    } else {
      EXPECT_EQ(stored, expected) << "round " << round << ": a failed batch leaves nothing";
    }
  }
  const std::vector<TRow> rows = Sorted(StoredRows(fBlobTable));
  TzbServerTableCursor* cursor = fBlobCursor;
  // Each index must lead to the same rows as the stored records, so an index entry left behind by
  // a failed batch, or one missing from a good one, shows as a difference.
  for (int32_t index : {kByS, kByA, kByB}) {
    ASSERT_EQ(cursor->sbcSwitchToIndex("", index, false), 0u);
    std::vector<TRow> walked;
    std::vector<uint8_t> buffer = Buffer(fBlobTable);
    ASSERT_EQ(cursor->SetToBegin(), 0u);
    while (cursor->RecordGetNext(zbltNoLock, buffer.data()) == 0) walked.push_back(RowOf(fBlobTable, buffer.data()));
    EXPECT_EQ(Sorted(walked), rows) << "index " << index;
  }
}

}  // namespace
