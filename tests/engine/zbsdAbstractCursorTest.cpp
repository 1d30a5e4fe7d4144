/*
 * Exercises what the cursor base class supplies once a subclass adds a table descriptor and BLOB
 * operations, and how a request-close handler behaves when it is disconnected. The cursor tests
 * keep BLOBs in a map, so they can see directly which ones a field assignment created, rewrote or
 * removed. Their fixture opens engine, session, database and cursor in that order and deactivates
 * the engine at the end. The handler tests need no engine: they drive a handler through its event
 * interface, from one thread and from several.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "foundation/zbllStreams.h"
#include "platform/zbVariant.h"
#include "tests/engine/zbsdServerEngineDouble.h"
#include "tests/zbTestSupport.h"

namespace {

// A cursor over a table of an integer, a wide memo and a BLOB, whose BLOBs
// live in a map.
class TBlobCursor : public TzbAbstractCursor {
  ZB_CLASS(TBlobCursor, TzbAbstractCursor)

 public:
  // The order of these calls fixes the field numbers the tests use: 0 is Id, 1 is Memo, 2 is Data.
  explicit TBlobCursor(TzbAbstractDatabase* aDatabase) : TzbAbstractCursor(aDatabase, 0) {
    fTable.FieldsDescriptor()->AddField("Id", "", zbtInt32, 0, 0, false);
    fTable.FieldsDescriptor()->AddField("Memo", "", zbtBlobWideMemo, 0, 0, false);
    fTable.FieldsDescriptor()->AddField("Data", "", zbtBlob, 0, 0, false);
  }
  // The pointer leads into this cursor, so it must not be used once the cursor is gone.
  TzbBaseTableDescriptor* TableDescriptor() const override { return const_cast<TzbDataDictionary*>(&fTable); }

  uint32_t BlobCreate(int32_t, int64_t& aBlobNr) override {
    aBlobNr = ++fLast;
    // Indexing the map creates the empty BLOB. Length, read, write and truncate look the number up
    // with at(), which throws for one that was not created first.
    Blobs[aBlobNr];
    return 0;
  }
  // erase answers how many entries it removed, so an unknown or already deleted number gives 8712.
  uint32_t BlobDelete(int32_t, int64_t aBlobNr) override { return Blobs.erase(aBlobNr) ? 0 : 8712; }
  uint32_t BlobGetLength(int32_t, int64_t aBlobNr, uint32_t& aLength, bool) override {
    aLength = static_cast<uint32_t>(Blobs.at(aBlobNr).size());
    return 0;
  }
  uint32_t BlobRead(int32_t, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream* aStream, bool) override {
    const std::string& blob = Blobs.at(aBlobNr);
    aStream->Write(blob.data() + aOffset, static_cast<int32_t>(aLen));
    return 0;
  }
  // Grows the BLOB when the write ends past its end, then overwrites in place: 3 bytes at offset 4
  // of a 5-byte BLOB make it 7 long. A write never shortens, so a shorter value also needs
  // BlobTruncate.
  uint32_t BlobWrite(int32_t, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, const void* aBlob) override {
    std::string& blob = Blobs.at(aBlobNr);
    if (blob.size() < aOffset + aLen) blob.resize(aOffset + aLen);
    blob.replace(aOffset, aLen, static_cast<const char*>(aBlob), aLen);
    return 0;
  }
  uint32_t BlobTruncate(int32_t, int64_t aBlobNr, uint32_t aLength) override {
    Blobs.at(aBlobNr).resize(aLength);
    return 0;
  }

  std::map<int64_t, std::string> Blobs;

 private:
  TzbDataDictionary fTable;
  // The last number given out. It only grows, so the first BLOB is 1 and the number of a deleted
  // BLOB is not used again.
  int64_t fLast = 0;
};

class AbstractCursor : public ::testing::Test {
 protected:
  void SetUp() override {
    fEngine->SetActive(true);
    // Each object is made from the one before it. Only the engine is held by a smart pointer; the
    // other three are raw pointers that must not be used after TearDown.
    fSession = fEngine->Open();
    fDatabase = zbCreateServerObject<TTestDatabase>(fSession, nullptr);
    fCursor = zbCreateServerObject<TBlobCursor>(fDatabase);
  }
  void TearDown() override { fEngine->SetActive(false); }

  std::unique_ptr<TTestEngine> fEngine = std::make_unique<TTestEngine>();
  TTestSession* fSession = nullptr;
  TTestDatabase* fDatabase = nullptr;
  TBlobCursor* fCursor = nullptr;
};

TEST_F(AbstractCursor, RecordBuffersStartAllNullAndFieldsRoundTripThroughBlobs) {
  uint8_t* record = fCursor->RecordBufferAlloc();
  for (int32_t f = 0; f < 3; ++f) EXPECT_TRUE(fCursor->GetFieldAsVariant(record, f).IsNull()) << f;

  fCursor->SetFieldAsVariant(record, 0, Variant(int32_t{7}));
  fCursor->SetFieldAsVariant(record, 1, Variant(std::u16string(u"hello")));
  // Two fields are set but there is one BLOB: the integer lives in the record itself.
  EXPECT_EQ(fCursor->Blobs.size(), 1u);
  // Five UTF-16 units of two bytes each, with no terminator stored.
  EXPECT_EQ(fCursor->Blobs.begin()->second.size(), 10u);
  EXPECT_EQ(fCursor->GetFieldAsVariant(record, 0).AsString(), "7");
  EXPECT_EQ(fCursor->GetFieldAsVariant(record, 1).AsWideString(), u"hello");

  const uint8_t bytes[] = {1, 2, 3};
  fCursor->SetFieldAsVariant(record, 2, Variant::FromBytes(bytes));
  EXPECT_EQ(fCursor->GetFieldAsVariant(record, 2).AsBytes(), std::vector<uint8_t>({1, 2, 3}));
  // A shorter value truncates the BLOB it rewrites.
  fCursor->SetFieldAsVariant(record, 1, Variant(std::u16string(u"hi")));
  // Four bytes written over ten without a truncation would read back as "hillo".
  EXPECT_EQ(fCursor->GetFieldAsVariant(record, 1).AsWideString(), u"hi");

  // Null and an empty byte array both delete the BLOB and leave the field null.
  fCursor->SetFieldAsVariant(record, 1, Variant::Null());
  fCursor->SetFieldAsVariant(record, 2, Variant::FromBytes({}));
  // Both fields had a BLOB until now, so the empty map proves deletion and not just a null mark in
  // the record.
  EXPECT_TRUE(fCursor->Blobs.empty());
  EXPECT_TRUE(fCursor->GetFieldAsVariant(record, 1).IsNull());
  EXPECT_TRUE(fCursor->GetFieldAsVariant(record, 2).IsNull());
  // Field 0 still holds 7 here, which is what makes the null after the clear meaningful.
  fCursor->RecordBufferClear(record);
  EXPECT_TRUE(fCursor->GetFieldAsVariant(record, 0).IsNull());
  fCursor->RecordBufferFree(record);
}

// Filter and key engines reach the cursor's records through the dictionary's
// fields-source interfaces: fields by name and number, BLOBs through the
// cursor's own BLOB operations.
TEST_F(AbstractCursor, ServesItsRecordsAsAFieldsSource) {
  TzbIntf<IzbFieldsSource> source;
  ASSERT_TRUE(Supports(fCursor, source));
  TzbIntf<IzbFieldsAccess> access;
  ASSERT_TRUE(Supports(fCursor, access));
  EXPECT_EQ(source->GetCursor(), fCursor);
  EXPECT_TRUE(source->BlobsSupported());
  EXPECT_EQ(source->GetFieldCount(), 3);
  // The field was added as "Memo", so the lookup ignores case. An unknown name gives -1, since 0
  // is a valid field number.
  EXPECT_EQ(source->GetFieldFromName("MEMO"), 1);
  EXPECT_EQ(source->GetFieldFromName("none"), -1);
  EXPECT_EQ(source->GetFieldDescriptor(2)->GetFieldName(), "Data");

  uint8_t* record = fCursor->RecordBufferAlloc();
  access->SetFieldAsVariant(record, 0, Variant(int32_t{42}));
  access->SetFieldAsVariant(record, 1, Variant(std::u16string(u"wide")));
  EXPECT_EQ(source->GetFieldAsVariant(record, 1).AsWideString(), u"wide");
  uint16_t type = 0, size = 0, codePage = 0;
  // Starts as true, so the check below passes only if the call sets it.
  bool isNull = true;
  const uint8_t* value = nullptr;
  ASSERT_TRUE(source->GetFieldForFilter(0, "Id", record, type, size, isNull, value, codePage));
  EXPECT_FALSE(isNull);
  int32_t id = 0;
  // The value arrives as a pointer to raw bytes; copying it out avoids relying on the pointer's
  // alignment.
  std::memcpy(&id, value, sizeof id);
  EXPECT_EQ(id, 42);
  fCursor->RecordBufferFree(record);

  // A cursor without a table has no fields to serve.
  auto* bare = zbCreateServerObject<TTestCursor>(fDatabase);
  EXPECT_EQ(zbErrorCodeOf([&] { bare->GetFieldCount(); }), 12289u);
  delete bare;
}

// Shows both forms of refusal: RequestNestedTransactions raises an error, while the other calls
// answer 12289 as their result.
TEST_F(AbstractCursor, OperationsTheClassDoesNotOfferAnswer12289) {
  EXPECT_EQ(zbErrorCodeOf([&] { fCursor->RequestNestedTransactions(); }), 12289u);
  EXPECT_EQ(zbMessageOf([&] { fCursor->RequestNestedTransactions(); }),
            "ZorbeDB: RequestNestedTransactions is not supported by TBlobCursor [$3001/12289]");
  EXPECT_EQ(fCursor->SetToBegin(), 12289u);
  TzbIntf<IzbDatabaseCursorSourceControl> control;
  EXPECT_EQ(fDatabase->RegisterCursorSource(nullptr, control), 12289u);
  EXPECT_EQ(control, nullptr);
  // Only the code is passed in, so the class and method in the text must be remembered from the
  // refused call just above. Keep the two together.
  EXPECT_EQ(EzbBaseException(12289).Message(),
            "ZorbeDB: TTestDatabase does not support RegisterCursorSource [$3001/12289]");
  // Starts nonzero, so the refused call has to reset it.
  uint32_t id = 1;
  EXPECT_EQ(fCursor->FilterAddCallback(nullptr, nullptr, id), 12289u);
  EXPECT_EQ(id, 0u);
}

}  // namespace

namespace {

TEST(RequestCloseHandler, CallsItsEventUntilDisconnectedAndNeverWhenEmpty) {
  int calls = 0;
  TzbIntf<IzbRequestCloseHandler> handler = zbMakeRequestCloseHandler([&](TObject*) { ++calls; });
  handler->RequestClose(nullptr);
  EXPECT_EQ(calls, 1);
  void* raw = nullptr;
  ASSERT_EQ(handler->QueryInterface(IzbRequestCloseHandlerEvent::IID, &raw), S_OK);
  TzbIntf<IzbRequestCloseHandlerEvent> event = TzbIntf<IzbRequestCloseHandlerEvent>::Attach(
      static_cast<IzbRequestCloseHandlerEvent*>(raw));
  event->Disconnect();
  handler->RequestClose(nullptr);
  EXPECT_EQ(calls, 1);
  zbMakeRequestCloseHandler(nullptr)->RequestClose(nullptr);  // starts disconnected: nothing to call
}

}  // namespace

namespace {

// Waits for aCondition, at most 30 s.
template <class F>
bool WaitUntil(F&& aCondition) {
  // 6000 turns of 5 ms make up the 30 s. The condition is evaluated once more after the loop, even
  // when it has just held, so it must stay true once it is true.
  for (int i = 0; i < 6000 && !aCondition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return aCondition();
}

TzbIntf<IzbRequestCloseHandlerEvent> EventOf(const TzbIntf<IzbRequestCloseHandler>& aHandler) {
  void* raw = nullptr;
  EXPECT_EQ(aHandler->QueryInterface(IzbRequestCloseHandlerEvent::IID, &raw), S_OK);
  return TzbIntf<IzbRequestCloseHandlerEvent>::Attach(static_cast<IzbRequestCloseHandlerEvent*>(raw));
}

// The owner of a handler disconnects it and then goes: a close request
// still running on another thread must be over before Disconnect returns,
// or its event would run on a freed owner.
TEST(RequestCloseHandlerThreads, DisconnectWaitsForARequestRunningOnAnotherThread) {
  // Tells the event who called it: requests from this thread are probes and return at once, while
  // the one from the requester thread stays inside until released.
  const std::thread::id main = std::this_thread::get_id();
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> running{false};
  std::atomic<int> probes{0};
  TzbIntf<IzbRequestCloseHandler> handler = zbMakeRequestCloseHandler([&](TObject*) {
    if (std::this_thread::get_id() == main) {
      probes.fetch_add(1);
      return;
    }
    // Set before entered, so whoever sees entered also sees running as true.
    running.store(true);
    entered.store(true);
    EXPECT_TRUE(WaitUntil([&] { return release.load(); }));
    running.store(false);
  });
  TzbIntf<IzbRequestCloseHandlerEvent> event = EventOf(handler);
  std::thread requester([&] { handler->RequestClose(nullptr); });
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  std::atomic<bool> disconnected{false};
  std::atomic<bool> runningWhenDisconnected{false};
  // Disconnect needs a thread of its own: on the main thread it would hold up the very release it
  // waits for.
  std::thread owner([&] {
    event->Disconnect();
    // Read straight after Disconnect returns. Had it not waited, the event would still be parked
    // and this would record true.
    runningWhenDisconnected.store(running.load());
    disconnected.store(true);
  });
  // Once a probe no longer reaches the event, Disconnect has begun.
  EXPECT_TRUE(WaitUntil([&] {
    // An unchanged count means the probe was not delivered. Releasing before that point could let
    // the event end before Disconnect started, and the test would pass without any wait having
    // taken place.
    const int before = probes.load();
    handler->RequestClose(nullptr);
    return probes.load() == before;
  }));
  // Must come before the joins, since both threads are held up until the parked event ends.
  release.store(true);
  owner.join();
  requester.join();
  EXPECT_TRUE(disconnected.load());
  EXPECT_FALSE(runningWhenDisconnected.load());
}

// An event that disconnects its own handler (its owner goes while it runs)
// does not wait for itself.
TEST(RequestCloseHandlerThreads, AnEventMayDisconnectItsOwnHandler) {
  int calls = 0;
  // Captured by reference and filled only after the handler exists, which works because the event
  // does not run before RequestClose.
  TzbIntf<IzbRequestCloseHandlerEvent> event;
  TzbIntf<IzbRequestCloseHandler> handler = zbMakeRequestCloseHandler([&](TObject*) {
    ++calls;
    event->Disconnect();
  });
  event = EventOf(handler);
  handler->RequestClose(nullptr);
  handler->RequestClose(nullptr);
  EXPECT_EQ(calls, 1);
}

}  // namespace
