#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "engine/zbsrServerTableCursor.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"

namespace {

using namespace zbCursorTest;

// While another session adds and drops an index again and again, one
// session's two cursors (one of them on that index whenever it is there)
// move each other about: onto the other's record, by record number and by
// record reference. None of them ever works on an index that is gone, and
// every record they land on is one of the table's.
// Its name puts it in the thread-sanitizer run.
using TableCursorThreadPositionTest = TTableCursorTest;

TEST_F(TableCursorThreadPositionTest, OtherCursorsRecordNumbersAndReferencesFollowIndexChanges) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}, {"ByB", {"B"}}}), 0u) << LastConvertedText();
  TzbServerTableCursor* changer = nullptr;
  ASSERT_EQ(OpenCursor(changer, "T"), 0u) << LastConvertedText();
  const std::vector<TRow> rows{{"c", 3, 10}, {"a", 1, 30}, {"b", 2, 20}};
  Fill(changer->Table(), rows);
  const size_t length = static_cast<size_t>(changer->Table()->FieldsDescriptor()->RecordLength());
  std::vector<std::vector<uint8_t>> stored;
  for (const TRow& row : rows) {
    stored.push_back(Record(changer->Table(), row));
    stored.back().resize(length);
  }

  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, session), 0u) << LastConvertedText();
  TzbServerTableCursor* first = nullptr;
  TzbServerTableCursor* second = nullptr;
  ASSERT_EQ(OpenCursor(first, "T", omReadOnly, smShared, db), 0u) << LastConvertedText();
  ASSERT_EQ(OpenCursor(second, "T", omReadOnly, smShared, db), 0u) << LastConvertedText();
  ASSERT_EQ(second->SwitchToIndex("ByB", -1, false), 0u);

  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::atomic<int> landed{0};
  std::atomic<int> wrong{0};
  std::thread mover([&] {
    std::vector<uint8_t> buffer(length + 8);
    auto known = [&](TzbServerTableCursor* aCursor) {
      if (aCursor->sbcRecordGet(zbltNoLock, buffer.data()) != 0) return false;
      const std::vector<uint8_t> record(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
      if (std::find(stored.begin(), stored.end(), record) == stored.end()) wrong.fetch_add(1);
      return true;
    };
    for (int round = 0; !stop.load(); ++round) {
      // ByC is there only now and then: 9997 when it is not.
      const uint32_t switched = first->SwitchToIndex(round % 2 == 0 ? "ByC" : "ByA", -1, false);
      if (switched != 0 && switched != 9997) wrong.fetch_add(1);
      first->sbcSetToBegin();
      if (first->sbcRecordGetNext(zbltNoLock, buffer.data()) == 0) {
        // Onto the first cursor's record, through the other index or the same.
        second->SwitchToIndex(round % 3 == 0 ? "ByC" : "ByB", -1, false);
        if (second->sbcSetToCursor(first) == 0 && known(second)) landed.fetch_add(1);
        // By reference, the way the SQL layer moves a cursor.
        const int64_t refNr = first->sacGetRefNr();
        second->sacSetRefNr(refNr);
        if (refNr <= 0) wrong.fetch_add(1);
        try {
          second->sacGetRecordByID(refNr, buffer.data());
          if (std::find_if(stored.begin(), stored.end(), [&](const std::vector<uint8_t>& aRecord) {
                return std::equal(aRecord.begin(), aRecord.end(), buffer.begin());
              }) == stored.end())
            wrong.fetch_add(1);
        } catch (...) {
          wrong.fetch_add(1);
        }
      }
      // By record number, on whatever index each cursor is now.
      for (TzbServerTableCursor* cursor : {first, second}) {
        const uint32_t set = cursor->sbcRecNoSet(2, round % 2 == 1);
        if (set == 0) known(cursor);
        uint32_t number = 0;
        const uint32_t got = cursor->sbcRecNoGet(number, false);
        if (got == 0 && (number < 1 || number > 3)) wrong.fetch_add(1);
      }
      rounds.fetch_add(1);
    }
  });
  // The descriptor of ByC, made in a dictionary of the table's fields (the
  // table takes a copy).
  TzbDataDictionary scratch;
  scratch.FieldsDescriptor()->AddField("S", "", zbtNullString, 8, 0, false);
  scratch.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  scratch.FieldsDescriptor()->AddField("B", "", zbtInt32, 0, 0, false);
  TzbIndexDescriptor* byC = scratch.EnsureIndicesDescriptor()->AddIndex(
      "ByC", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
  static_cast<TzbCompKeyDescriptor*>(byC->KeyDescriptor())->Add("S");
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(changer->stcAddIndex(byC, false), 0u) << LastConvertedText();
    EXPECT_EQ(changer->stcDropIndex("ByC", -1), 0u) << LastConvertedText();
  }
  while (rounds.load() < 3) std::this_thread::yield();
  stop = true;
  mover.join();
  EXPECT_EQ(wrong.load(), 0) << "in " << rounds.load() << " rounds";
  EXPECT_GT(landed.load(), 0);
  TzbAbstractServerObject::FreeObject(session);
  FreeCursor(changer);
}

}  // namespace
