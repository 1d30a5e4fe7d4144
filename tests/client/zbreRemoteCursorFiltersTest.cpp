// Filters of the remote cursor over the scripted transport: filters the
// server takes and the engines that stand for them, filters evaluated here
// within their time limit on a fake clock, and what the cursor refuses, counts
// or deletes itself while such a filter is active.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdBookmarkHandling.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "dictionary/zbsdRequestNumbers.h"
#include "tests/client/zbreRemoteCursorTestSupport.h"

namespace {

using namespace zbreTest;

constexpr uint32_t kID = 0x51;

// A filter whose descriptor cannot be given back: duplication fails on it.
class TOneWayFilterDescriptor : public TzbBaseFilterDescriptor {
  ZB_CLASS(TOneWayFilterDescriptor, TzbBaseFilterDescriptor)

 public:
  TOneWayFilterDescriptor() = default;
  explicit TOneWayFilterDescriptor(const TzbFilterDescriptorPayload&) {}
};

class TOneWayFilterEngine : public TzbBaseFilterEngine {
  ZB_CLASS(TOneWayFilterEngine, TzbBaseFilterEngine)

 public:
  TOneWayFilterEngine(const TzbBaseFilterDescriptor* aDescriptor, IzbFieldsSource* aFieldsSource)
      : TzbBaseFilterEngine(aDescriptor, aFieldsSource) {}
  std::unique_ptr<TzbBaseFilterDescriptor> CreateDescriptor() const override {
    throw EzbBaseFilterEngineException(15503, "No way back");
  }
  bool MatchesBuffer(PzbByteArray) override { return true; }
};

const TzbRegistration<TOneWayFilterDescriptor> sOneWayDescriptor;
const TzbRegistration<TOneWayFilterEngine> sOneWayEngine;

// Each look at the clock moves it 100 ms on.
uint64_t sNow = 0;
uint64_t SteppingClock() { return sNow += 100; }

class RemoteCursorFilters : public ::testing::Test, protected TCursorFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(Cursor); }
  void TearDown() override { zbreSetFilterTickSource(nullptr); }
  // An odd-ID filter the server does not know, evaluated here and active.
  TzbFilterID AddLocalFilter(TzbRemoteCursor* aCursor = nullptr) {
    TzbRemoteCursor* cursor = aCursor ? aCursor : Cursor;
    TOddIDFilterDescriptor filter;
    TzbFilterID id = 0;
    Transport.Then({{0, 12289, {}}});
    EXPECT_EQ(cursor->FilterAddCustom(&filter, id), 0u);
    EXPECT_EQ(cursor->FilterActivate(id), 0u);
    return id;
  }
  Bytes ValidBookmark() {
    std::unique_ptr<TzbBaseKeyEngine> engine;
    TzbBaseKeyEngine::TryCreateFor(Dictionary.IndicesDescriptor()->IndexDescriptor(0)->KeyDescriptor(), engine);
    TzbBookmarkHandler handler(0, engine.get());
    Bytes bookmark(BmSize(), 0);
    handler.MakeBookmark(bookmark.data(), BmSize(), ippBof, false, false, 0, nullptr);
    return bookmark;
  }
};

TEST_F(RemoteCursorFilters, AFilterTheServerDoesNotKnowIsEvaluatedHereAndRefusesServerSideOperations) {
  AddLocalFilter();
  EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{865}));
  Transport.Sent.clear();
  uint32_t value = 0;
  TzbMemoryStream stream;
  TzbAbstractTaskInfo* task = nullptr;
  const std::vector<std::pair<std::string, std::function<uint32_t()>>> refused = {
      {"RecNo", [&] { return Cursor->RecNoSupported(); }},
      {"RecNoGet", [&] { return Cursor->RecNoGet(value, false); }},
      {"RecNoSet", [&] { return Cursor->RecNoSet(1, false); }},
      {"GetRecordCountAsync", [&] { return Cursor->GetRecordCountAsync(task); }},
      {"RecordGetBatch", [&] { return Cursor->RecordGetBatch(1024, {}, &stream, 0, true); }},
      {"CopyRecords", [&] { return Cursor->CopyRecords(Cursor, zbbcmNoCopy, 0); }},
      {"CopyRecordsEx", [&] { return Cursor->CopyRecordsEx(Cursor, zbbcmNoCopy, 0, false); }},
  };
  for (const auto& [name, call] : refused) {
    EXPECT_EQ(call(), 12289u) << name;
    EXPECT_EQ(LastText(), name + " is not supported by TzbRemoteCursor when a local filter is active");
  }
  EXPECT_TRUE(Transport.Sent.empty());

  // Reads skip what the filter rejects; a locked insert of such a record is
  // refused before anything is sent, an unlocked one goes.
  Bytes record = Record(0);
  Transport.Then({{0, 0, Stored(2)}});
  Transport.Then({{0, 0, Stored(3)}});
  ASSERT_EQ(Cursor->RecordGetNext(zbltNoLock, record.data()), 0u);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + RecLen()), Stored(3));
  Transport.Sent.clear();
  Bytes even = Record(4);
  EXPECT_EQ(Cursor->RecordInsert(zbltWriteLock, even.data()), 10258u);
  EXPECT_TRUE(Transport.Sent.empty());
  EXPECT_EQ(Cursor->RecordInsert(zbltNoLock, even.data()), 0u);
  // RecordGet of a record the filter rejects: no current record.
  Transport.Then({{0, 0, Stored(4)}});
  EXPECT_EQ(Cursor->RecordGet(zbltNoLock, nullptr), 8709u);
}

TEST_F(RemoteCursorFilters, AFilteredReadRunsToTheEndWithoutALimitAndStopsOnTimeWithOne) {
  AddLocalFilter();
  Transport.Then({TReply{}});  // 866 answers 0
  ASSERT_EQ(Cursor->FilterSetTimeout(0), 0u);
  for (int32_t id : {2, 4, 6}) Transport.Then({{0, 0, Stored(id)}});
  Transport.Then({{0, 8706, {}}});
  Bytes record = Record(0);
  Transport.Sent.clear();
  EXPECT_EQ(Cursor->RecordGetNext(zbltNoLock, record.data()), 8706u);
  EXPECT_EQ(Transport.Sent.size(), 4u);

  zbreSetFilterTickSource(SteppingClock);
  Transport.Then({TReply{}});
  ASSERT_EQ(Cursor->FilterSetTimeout(500), 0u);
  for (int32_t id = 2; id < 200; id += 2) Transport.Then({{0, 0, Stored(id)}});
  Transport.Sent.clear();
  EXPECT_EQ(Cursor->RecordGetNext(zbltNoLock, record.data()), 15444u);
  // Started at one look, expired past 500 ms: the last record read is there.
  const size_t reads = Transport.Sent.size();
  EXPECT_GE(reads, 2u);
  EXPECT_LT(reads, 10u);
  EXPECT_EQ(Bytes(record.begin(), record.begin() + RecLen()), Stored(static_cast<int32_t>(2 * reads)));
}

TEST_F(RemoteCursorFilters, ACountOnTheClientRetriesTheServersFilterTimeoutAndReturnsToItsPlace) {
  AddLocalFilter();
  const Bytes bookmark = ValidBookmark();
  Transport.Sent.clear();
  Transport.Then({{0, 0, bookmark}});  // 785
  Transport.Then({TReply{}});                  // 769
  Transport.Then({{0, 0, Stored(1)}});
  Transport.Then({{0, 15444, {}}});
  Transport.Then({{0, 0, Stored(2)}});
  Transport.Then({{0, 0, Stored(3)}});
  Transport.Then({{0, 8706, {}}});
  Transport.Then({TReply{}});  // 787
  uint32_t count = 0;
  EXPECT_EQ(Cursor->GetRecordCount(count, true), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{785, 769, 802, 802, 802, 802, 802, 787}));
}

TEST_F(RemoteCursorFilters, TheClientSideDeleteGoesOnPastRecordsOthersDeletedAndRollsBackOnOtherErrors) {
  AddLocalFilter();
  Transport.Sent.clear();
  Transport.Then({TReply{}});                  // 769
  Transport.Then({TReply{}});                  // transaction start
  Transport.Then({{0, 0, Stored(1)}});  // 802
  Transport.Then({{0, 0, Stored(1)}});  // 801: still matching
  Transport.Then({{0, 8708, {}}});     // 819: someone else was first
  Transport.Then({{0, 0, Stored(3)}});
  Transport.Then({{0, 0, Stored(3)}});
  Transport.Then({{0, 9999, {}}});
  Transport.Then({TReply{}});  // rollback
  EXPECT_EQ(Cursor->DeleteRecords(), 9999u);
  const std::vector<TzbMsgID> sent = Transport.SentIDs();
  ASSERT_EQ(sent.size(), 9u);
  EXPECT_EQ(std::vector<TzbMsgID>(sent.begin() + 2, sent.end() - 1),
            (std::vector<TzbMsgID>{802, 801, 819, 802, 801, 819}));
  EXPECT_EQ(sent.back(), zbsdRequest::TransContextTransactionRollback);
}

TEST_F(RemoteCursorFilters, ServerFiltersAreSwitchedByTheirOwnHandleAndRemovedOnce) {
  TOddIDFilterDescriptor filter;
  TzbFilterID id = 0;
  Transport.Then({{0, 0, U32(0x99)}});
  ASSERT_EQ(Cursor->FilterAddCustom(&filter, id), 0u);
  ASSERT_EQ(Transport.Sent.size(), 1u);
  EXPECT_EQ(Transport.Sent[0].Body.size(), 4u + 1 + std::string("TOddIDFilterDescriptor").size());
  // Its own handle reaches the server filter; 0 switches all of them at once.
  Transport.Sent.clear();
  ASSERT_EQ(Cursor->FilterActivate(id), 0u);
  ASSERT_EQ(Cursor->FilterDeactivate(0), 0u);
  EXPECT_EQ(Cursor->FilterActivate(id + 8), 10050u);
  ASSERT_EQ(Transport.Sent.size(), 2u);
  EXPECT_EQ(Transport.Sent[0].MsgID, 867u);
  EXPECT_EQ(Transport.Sent[0].Body, Packed({U32(kID), U32(0x99)}));
  EXPECT_EQ(Transport.Sent[1].MsgID, 868u);
  EXPECT_EQ(Transport.Sent[1].Body, Packed({U32(kID), U32(0)}));

  // A server filter passes every record.
  TzbRemoteFilterEngine engine(Cursor, 0x77);
  Bytes even = Record(2);
  EXPECT_TRUE(engine.MatchesBuffer(even.data()));
  EXPECT_THROW(engine.CreateDescriptor(), EzbRemoteFilterEngineException);

  // A copy refers to the same server filter; freeing it removes that one.
  Transport.Sent.clear();
  {
    std::unique_ptr<TzbBaseFilterEngine> copy = engine.Duplicate(nullptr);
    EXPECT_TRUE(Transport.Sent.empty());
  }
  ASSERT_EQ(Transport.Sent.size(), 1u);
  EXPECT_EQ(Transport.Sent[0].MsgID, 869u);
  EXPECT_EQ(Transport.Sent[0].Body, Packed({U32(kID), U32(0x77)}));
  // Disconnected, it sends nothing more.
  Transport.Sent.clear();
  engine.Disconnect();
  EXPECT_EQ(engine.ActivateFilter(engine.FilterID()), 0u);
  EXPECT_TRUE(Transport.Sent.empty());

  // Removing all tells the server once.
  ASSERT_EQ(Cursor->FilterRemove(0), 0u);
  EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{869}));
  EXPECT_EQ(Transport.Sent[0].Body, Packed({U32(kID), U32(0)}));
  EXPECT_EQ(Cursor->FilterActivate(0), 10050u);
}

TEST_F(RemoteCursorFilters, KeyFiltersAreTheServersOrNone) {
  TOddIDFilterDescriptor filter;
  TzbKeyFilterID id = 0;
  Transport.Then({{0, 12289, {}}});
  EXPECT_EQ(Cursor->KeyFilterAddCustom(&filter, id), 12289u);
  EXPECT_EQ(LastText(), "TOddIDFilterDescriptor was not supported as a KeyFilter by the server");
  EXPECT_EQ(Cursor->KeyFilterActivate(0), 10050u);
  Transport.Then({{0, 0, U32(0x42)}});
  ASSERT_EQ(Cursor->KeyFilterAddCustom(&filter, id), 0u);
  Transport.Sent.clear();
  ASSERT_EQ(Cursor->KeyFilterActivate(id), 0u);
  EXPECT_EQ(Transport.Sent[0].MsgID, 875u);
  EXPECT_EQ(Transport.Sent[0].Body, Packed({U32(kID), U32(0x42)}));
  // A key filter given to SetToFilter is refused by the search here too.
  EXPECT_EQ(Cursor->SetToFilter(&filter, &filter, true), 12289u);
  EXPECT_NE(LastText().find("SetToFilterLocal"), std::string::npos) << LastText();
}

TEST_F(RemoteCursorFilters, ADuplicateTakesTheLocalFiltersAlongOrIsNotMade) {
  AddLocalFilter();
  AddLocalFilter();
  Transport.Sent.clear();
  Transport.Then({{0, 0, Packed({U32(0x62), U32(0)})}});
  Transport.Then({{0, 12289, {}}});
  Transport.Then({{0, 12289, {}}});
  TzbAbstractCursor* copy = nullptr;
  ASSERT_EQ(Cursor->Duplicate(omReadOnly, copy), 0u);
  ASSERT_TRUE(copy);
  // Each filter offered to the server for the copy, which refuses it.
  EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{961, 865, 865}));
  uint32_t recNo = 0;
  EXPECT_EQ(copy->RecNoGet(recNo, false), 12289u);
  delete copy;

  // One filter that cannot be copied: no cursor, and the server's copy closed.
  TOneWayFilterDescriptor oneWay;
  TzbFilterID id = 0;
  // Not streamable: not even offered to the server.
  ASSERT_EQ(Cursor->FilterAddCustom(&oneWay, id), 0u);
  ASSERT_EQ(Cursor->FilterActivate(id), 0u);
  Transport.Sent.clear();
  Transport.Then({{0, 0, Packed({U32(0x63), U32(0)})}});
  Transport.Then({{0, 12289, {}}});
  Transport.Then({{0, 12289, {}}});
  EXPECT_EQ(Cursor->Duplicate(omReadOnly, copy), 15503u);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(Transport.Sent.back().MsgID, 1023u);
  EXPECT_EQ(Transport.Sent.back().Body, U32(0x63));
}

}  // namespace
