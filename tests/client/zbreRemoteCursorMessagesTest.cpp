// Every request the remote cursor sends, as the server's handler reads it,
// from a scripted transport: the body byte for byte and the call's result;
// then the sizes the cursor works out itself, the replies it checks, and
// the read-ahead counted in requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdBookmarkHandling.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"
#include "tests/client/zbreRemoteCursorTestSupport.h"
#include "tests/client/zbreTestMakers.h"

namespace {

using namespace zbreTest;

// Expected bodies for the fixture's cursor start with this number, so it has to equal the ID under
// which the fixture opens that cursor. Other cursors opened in these tests get different IDs,
// which keeps a request sent for the wrong cursor from matching.
constexpr uint32_t kMessagesID = 0x51;

// Low byte first, whatever the byte order of the machine running the test: U16(0x0102) gives
// {0x02, 0x01}. The first cast drops the high byte, the shift brings it down.
Bytes U16(uint16_t aValue) { return {static_cast<uint8_t>(aValue), static_cast<uint8_t>(aValue >> 8)}; }
Bytes U8(uint8_t aValue) { return {aValue}; }
// The first argument is taken by value, so the append changes a copy. It serves bodies whose
// tagged head is followed by untagged content, such as a stream's bytes after their length.
Bytes CatMessages(Bytes aA, const Bytes& aB) {
  aA.insert(aA.end(), aB.begin(), aB.end());
  return aA;
}

class RemoteCursorMessages : public ::testing::Test, protected TCursorFixture {};

// One row of the request table. With Replies left empty nothing is scripted and the transport's
// own default answer has to give Result. Call returns the cursor's result code; a call without
// one, such as SetTimeout, is wrapped in a lambda that returns 0.
struct TCase {
  const char* Name;
  std::function<uint32_t()> Call;
  std::vector<TReply> Replies;
  TzbMsgID MsgID;
  Bytes Body;
  uint32_t Result = 0;
};

// The rows run in order on one cursor, so what one row changes (range, index, timeouts) is still
// in force for the rows after it. A new row must ask for something that really needs the server:
// FilterSetTimeout(0) is sent because the cursor holds another value, while asking for the value
// it already has sends nothing.
TEST_F(RemoteCursorMessages, EachRequestCarriesTheBodyTheHandlerReads) {
  ASSERT_TRUE(Cursor);
  // The expected bodies are computed while the table is being built, before the first call runs.
  // These sizes are therefore those of the index active at the start, and a row that moved the
  // cursor to an index with another bookmark size would put later rows out of step.
  const uint32_t rl = RecLen(), bm = BmSize(), kl = KeyLen();
  // Rows that pass this buffer as a record expect Stored(3) in the body, exactly RecLen() bytes,
  // together with that length where the message has a field for it.
  Bytes record = Record(3);
  // Goes out unchanged where a call says its key is direct; where it says otherwise the pointer is
  // taken as a record and Stored(3) is expected instead. The content is mere filler, chosen to be
  // recognizable in a body.
  Bytes key(kl, 0x4B);
  uint32_t u = 0;
  int64_t blob = 0;
  int32_t comp = 0;
  TzbLockPresent present = lpNotAtAll;
  std::string value;
  TStringList list;
  TzbMemoryStream stream, blobStream;
  Bytes bookmark(bm, 0);
  TzbMemoryStream batch;
  // The first four bytes are room for the cursor ID. Six bytes go in, and the expected body is the
  // four bytes of the ID followed by 1 and 2. The 0xFF filler makes a body that kept the caller's
  // bytes differ from the expected one.
  batch.WriteBuffer("\xFF\xFF\xFF\xFF\x01\x02", 6);
  TzbMemoryStream content;
  content.WriteBuffer("abc", 3);
  // The rows that name a second cursor send its ID, 0x61, so it has to stay open until the loop is
  // done. The request that opened it is cleared from the log below.
  TzbAbstractCursor* target = OpenCursor("T", 0x61);
  ASSERT_TRUE(target);
  Transport.Sent.clear();

  // True is not encoded alike everywhere: RecNoGet and the direct-key flags send 0xFF, the
  // inclusive and release flags send 1. In RangeSet the headers of both bounds come first, each
  // with its key length, and the key data follow; a null bound has length 0 and no data. RecordGet
  // without a buffer asks for 0 record bytes but still for a bookmark, whereas RecordGetForKey
  // without one asks for neither. A maximum of 10 records turns RecordGetBatch from message 897
  // into 901. An estimated count sends 0x83, which is 0x80 for the estimate plus option 3.
  const std::vector<TCase> cases = {
      {"SetToBegin", [&] { return Cursor->SetToBegin(); }, {}, 769, U32(kMessagesID)},
      {"SetToCursor", [&] { return Cursor->SetToCursor(target); }, {}, 770, Packed({U32(kMessagesID), U32(0x61)})},
      {"SetToEnd", [&] { return Cursor->SetToEnd(); }, {}, 771, U32(kMessagesID)},
      {"GetBookmark", [&] { return Cursor->GetBookmark(bookmark.data(), bm); }, {{0, 0, Bytes(bm, 7)}}, 785,
       Packed({U32(kMessagesID), U32(bm)})},
      {"RecNoGet", [&] { return Cursor->RecNoGet(u, true); }, {{0, 0, U32(9)}}, 790, Packed({U32(kMessagesID), U8(0xFF)})},
      {"RecNoSet", [&] { return Cursor->RecNoSet(5, false); }, {}, 791, Packed({U32(kMessagesID), U32(5), U8(0)})},
      {"RecordGet without buffer", [&] { return Cursor->RecordGet(zbltReadLock, nullptr); }, {}, 801,
       Packed({U32(kMessagesID), U8(1), U16(0), U16(static_cast<uint16_t>(bm))})},
      {"RecordGetNext", [&] { return Cursor->RecordGetNext(zbltWriteLock, record.data()); },
       {{0, 0, Stored(3)}}, 802, Packed({U32(kMessagesID), U8(2), U16(static_cast<uint16_t>(rl)), U16(static_cast<uint16_t>(bm))})},
      {"RecordGetPrior", [&] { return Cursor->RecordGetPrior(zbltNoLock, nullptr); }, {}, 803,
       Packed({U32(kMessagesID), U8(0), U16(0), U16(static_cast<uint16_t>(bm))})},
      {"RecordInsert", [&] { return Cursor->RecordInsert(zbltNoLock, record.data()); }, {}, 817,
       Tagged({I(kMessagesID), I(0), I(static_cast<int32_t>(rl)), ListBegin(), Raw(Stored(3)), ListEnd(), I(static_cast<int32_t>(bm))})},
      {"RecordModify", [&] { return Cursor->RecordModify(record.data(), true); }, {}, 818,
       Tagged({I(kMessagesID), B(true), I(static_cast<int32_t>(rl)), ListBegin(), Raw(Stored(3)), ListEnd(), I(static_cast<int32_t>(bm))})},
      {"RecordDelete without before-image", [&] { return Cursor->RecordDelete(nullptr); }, {}, 819,
       Packed({U32(kMessagesID), U32(0)})},
      {"RecordDelete with before-image", [&] { return Cursor->RecordDelete(record.data()); }, {{0, 0, Stored(3)}},
       819, Packed({U32(kMessagesID), U32(rl)})},
      {"RecordIsLocked", [&] { return Cursor->RecordIsLocked(zbltWriteLock, present); }, {{0, 0, U8(2)}}, 833,
       Packed({U32(kMessagesID), U8(2)})},
      {"RecordLockRelease", [&] { return Cursor->RecordLockRelease(true); }, {}, 834, Packed({U32(kMessagesID), U8(1)})},
      {"AutoIncGet", [&] { return Cursor->AutoIncGet(u); }, {{0, 0, U32(12)}}, 849, U32(kMessagesID)},
      {"AutoIncSet", [&] { return Cursor->AutoIncSet(12); }, {}, 850, Packed({U32(kMessagesID), U32(12)})},
      {"FilterSetTimeout", [&] { return Cursor->FilterSetTimeout(0); }, {}, 866, Packed({U32(kMessagesID), U32(0)})},
      {"SetToKey with a direct key", [&] { return Cursor->SetToKey(skaGreater, 1, 0, true, key.data()); }, {}, 883,
       Packed({U32(kMessagesID), U32(1), U32(0), U8(skaGreater), U8(0xFF), key})},
      {"RecordGetForKey with a record and no buffer",
       [&] { return Cursor->RecordGetForKey(1, 2, false, record.data(), nullptr, true, true); }, {}, 884,
       Packed({U32(kMessagesID), U32(1), U32(2), U8(1), U8(1), U16(0), U16(0), U8(0), Stored(3)})},
      {"RecordGetForKey with a buffer",
       [&] { return Cursor->RecordGetForKey(1, 0, true, key.data(), record.data(), false, true); },
       {{0, 0, Stored(3)}}, 884,
       Packed({U32(kMessagesID), U32(1), U32(0), U8(0), U8(1), U16(static_cast<uint16_t>(rl)), U16(static_cast<uint16_t>(bm)),
               U8(0xFF), key})},
      {"RangeReset", [&] { return Cursor->RangeReset(); }, {}, 885, U32(kMessagesID)},
      {"RangeSet with open bounds",
       [&] { return Cursor->RangeSet(1, 0, false, nullptr, true, 1, 0, true, nullptr, false); }, {}, 886,
       Packed({U32(kMessagesID), U32(1), U32(0), U32(0), U8(1), U8(0), U32(1), U32(0), U32(0), U8(0), U8(0xFF)})},
      {"RangeSet with a record and a key",
       [&] { return Cursor->RangeSet(1, 0, false, record.data(), true, 1, 0, true, key.data(), true); }, {}, 886,
       Packed({U32(kMessagesID), U32(1), U32(0), U32(rl), U8(1), U8(0), U32(1), U32(0), U32(kl), U8(1), U8(0xFF), Stored(3),
               key})},
      {"CompareKeys of a record and a key",
       [&] { return Cursor->CompareKeys(1, 0, false, record.data(), true, key.data(), comp); }, {{0, 0, U8(0xFF)}},
       887, Packed({U32(kMessagesID), U32(1), U32(0), U32(rl), U8(0), U32(kl), U8(0xFF), Stored(3), key})},
      {"SwitchToIndex", [&] { return Cursor->SwitchToIndex("ByID", 0, true); }, {{0, 0, Tagged({I(0)})}}, 888,
       Tagged({I(kMessagesID), S("ByID"), I(0), B(true)})},
      {"RecordGetBatch", [&] { return Cursor->RecordGetBatch(65536, {gboBookmarks}, &stream, 0, false); }, {}, 897,
       Packed({U32(kMessagesID), U32(65536), U8(0x06)})},
      {"RecordGetBatch with a maximum",
       [&] { return Cursor->RecordGetBatch(4096, {gboBackwards}, &stream, 10, true); }, {}, 901,
       Packed({U32(kMessagesID), U32(4096), U32(10), U8(0)})},
      {"RecordInsertBatch", [&] { return Cursor->RecordInsertBatch(&batch); }, {}, 898,
       Packed({U32(kMessagesID), Bytes{1, 2}})},
      {"CopyRecords", [&] { return Cursor->CopyRecords(target, zbbcmCopyFull, 64); }, {}, 899,
       Packed({U32(kMessagesID), U32(0x61), U8(1), U32(64)})},
      {"DeleteRecords", [&] { return Cursor->DeleteRecords(); }, {}, 900, U32(kMessagesID)},
      {"CopyRecordsEx", [&] { return Cursor->CopyRecordsEx(target, zbbcmNoCopy, 8, true); }, {}, 902,
       Packed({U32(kMessagesID), U32(0x61), U8(0), U32(8), U8(1)})},
      {"TableStreamWrite", [&] { return Cursor->TableStreamWrite("S", &content); }, {}, 930,
       CatMessages(Tagged({I(kMessagesID), S("S"), I(3)}), Bytes{'a', 'b', 'c'})},
      {"TableStreamDelete", [&] { return Cursor->TableStreamDelete("S"); }, {}, 933, Tagged({I(kMessagesID), S("S")})},
      {"TableStreamRead", [&] { return Cursor->TableStreamRead("S", &stream); }, {}, 934, Tagged({I(kMessagesID), S("S")})},
      {"TableStreamGetList", [&] { return Cursor->TableStreamGetList(list); },
       {{0, 0, Tagged({ListBegin(), S("S"), ListEnd()})}}, 935, U32(kMessagesID)},
      {"TableIsLocked", [&] { return Cursor->TableIsLocked(zbltReadLock, present); }, {{0, 0, U8(0)}}, 945,
       Packed({U32(kMessagesID), U8(1)})},
      {"TableLockAcquire", [&] { return Cursor->TableLockAcquire(zbltWriteLock); }, {}, 946, Packed({U32(kMessagesID), U8(2)})},
      {"TableLockRelease", [&] { return Cursor->TableLockRelease(zbltWriteLock, true); }, {}, 947,
       Packed({U32(kMessagesID), U8(2), U8(1)})},
      {"ChangePassword", [&] { return Cursor->ChangePassword("pw"); }, {}, 962, Tagged({I(kMessagesID), W(u"pw")})},
      {"GetRecordCount", [&] { return Cursor->GetRecordCount(u, false); }, {{0, 0, U32(4)}}, 977, U32(kMessagesID)},
      {"GetRecordCount estimated", [&] { return Cursor->GetRecordCount(u, true); }, {{0, 0, U32(4)}}, 979,
       Packed({U32(kMessagesID), U8(0x83)})},
      {"GetRecordCountEx exact", [&] { return Cursor->GetRecordCountEx(rcoRangedKeyCount, u, false); },
       {{0, 0, U32(4)}}, 979, Packed({U32(kMessagesID), U8(2)})},
      {"Timeout", [&] { Cursor->SetTimeout(77); return 0u; }, {}, 1008, Packed({U32(kMessagesID), U32(77)})},
      {"OptionClear", [&] { return Cursor->OptionClear("A"); }, {}, 1011, Tagged({I(kMessagesID), S("A")})},
      {"OptionSet", [&] { return Cursor->OptionSet("A", "1"); }, {}, 1012, Tagged({I(kMessagesID), S("A"), S("1")})},
      {"OptionGet", [&] { return Cursor->OptionGet("A", value); }, {{0, 0, Tagged({S("1")})}}, 1013,
       Tagged({I(kMessagesID), S("A")})},
      {"OptionGetEffective", [&] { return Cursor->OptionGetEffective("A", value); }, {{0, 0, Tagged({S("1")})}}, 1014,
       Tagged({I(kMessagesID), S("A")})},
      {"OptionList", [&] { return Cursor->OptionList(list); }, {{0, 0, Tagged({ListBegin(), ListEnd()})}}, 1015,
       Tagged({I(kMessagesID)})},
      {"OptionListEffective", [&] { return Cursor->OptionListEffective(list); },
       {{0, 0, Tagged({ListBegin(), ListEnd()})}}, 1016, Tagged({I(kMessagesID)})},
      {"BlobCreate", [&] { return Cursor->BlobCreate(1, blob); }, {{0, 0, U64(5)}}, 2193, Tagged({I(kMessagesID), I(1)})},
      {"BlobCreateFile", [&] { return Cursor->BlobCreateFile(1, "f.bin", blob); }, {{0, 0, U64(5)}}, 2194,
       Tagged({I(kMessagesID), I(1), S("f.bin")})},
      {"BlobDelete", [&] { return Cursor->BlobDelete(1, 5); }, {}, 2195, Tagged({I(kMessagesID), I(1), I(5)})},
      {"BlobFree", [&] { return Cursor->BlobFree(1, 5); }, {}, 2196, Tagged({I(kMessagesID), I(1), I(5)})},
      {"BlobRead", [&] { return Cursor->BlobRead(1, 5, 10, 3, &blobStream, true); }, {{0, 0, Bytes{1, 2, 3}}}, 2197,
       Tagged({I(kMessagesID), I(1), I(5), I(10), I(3), B(true)})},
      {"BlobWrite", [&] { return Cursor->BlobWrite(1, 5, 2, 3, "xyz"); }, {}, 2198,
       CatMessages(Tagged({I(kMessagesID), I(1), I(5), I(2), I(3)}), Bytes{'x', 'y', 'z'})},
      {"BlobTruncate", [&] { return Cursor->BlobTruncate(1, 5, 0); }, {}, 2199, Tagged({I(kMessagesID), I(1), I(5), I(0)})},
      {"BlobGetLength", [&] { return Cursor->BlobGetLength(1, 5, u, false); }, {{0, 0, U32(3)}}, 2202,
       Tagged({I(kMessagesID), I(1), I(5), B(false)})},
  };
  for (const TCase& c : cases) {
    // Empties the log so that front() below is the first message of this row and not of an earlier
    // one.
    Transport.Sent.clear();
    if (!c.Replies.empty()) Transport.Then(c.Replies);
    const uint32_t result = c.Call();
    EXPECT_EQ(result, c.Result) << c.Name;
    // Ends the test here if nothing was sent, because front() on an empty log would be undefined
    // behaviour.
    ASSERT_FALSE(Transport.Sent.empty()) << c.Name;
    // Just the first message is compared. A call may send further requests after it, and those are
    // not part of what a row states.
    EXPECT_EQ(Transport.Sent.front().MsgID, c.MsgID) << c.Name;
    EXPECT_EQ(Transport.Sent.front().Body, c.Body) << c.Name;
    // Replies a call did not use would otherwise answer the next row's request and make the wrong
    // row fail.
    Transport.Script.clear();
  }
  delete target;
}

// The cursor compares the length of a reply with what the request called for and throws
// EAssertionFailed on a mismatch, instead of returning an error code. That check has to come
// before the copy into the caller's memory, which has room for just the expected length.
TEST_F(RemoteCursorMessages, AReplyOfAnotherLengthThanAskedIsABreachOfProtocol) {
  uint32_t u = 0;
  int64_t blob = 0;
  Bytes record = Record(1), bookmark(BmSize(), 0);
  TzbMemoryStream stream;
  // Both directions of a mismatch are covered. AutoIncGet needs 4 bytes and BlobCreate 8, so three
  // are too few; BlobRead asks for 2, so three are one too many.
  const std::vector<std::pair<const char*, std::function<uint32_t()>>> calls = {
      {"AutoIncGet", [&] { return Cursor->AutoIncGet(u); }},
      {"BlobCreate", [&] { return Cursor->BlobCreate(1, blob); }},
      {"GetRecordCount", [&] { return Cursor->GetRecordCount(u, false); }},
      {"GetBookmark", [&] { return Cursor->GetBookmark(bookmark.data(), 8); }},
      {"RecordGetNext", [&] { return Cursor->RecordGetNext(zbltNoLock, record.data()); }},
      {"RecordDelete", [&] { return Cursor->RecordDelete(record.data()); }},
      {"BlobRead", [&] { return Cursor->BlobRead(1, 1, 0, 2, &stream, false); }},
  };
  for (const auto& [name, call] : calls) {
    // Three bytes answer none of them, and more than the caller's buffer holds.
    Transport.Then({{0, 0, Bytes(3, 1)}});
    EXPECT_THROW(call(), EAssertionFailed) << name;
  }
  // Fewer bytes than asked for are as wrong as more.
  Transport.Then({{0, 0, Bytes(RecLen() - 1, 1)}});
  // One byte short of a full record must not pass as a record with a stale last byte.
  EXPECT_THROW(Cursor->RecordGetNext(zbltNoLock, record.data()), EAssertionFailed);
  // The BlobRead above was given three bytes for two. The stream is still empty, so the length was
  // checked before anything was written to it.
  EXPECT_EQ(stream.Size(), 0);
}

// These calls get their result from what the client already knows: its own identity, its stored
// timeout, its bookmark handler, and the session a cursor belongs to. No reply is scripted for
// them, and the checks of the empty log show that the refusals come before a request is sent.
TEST_F(RemoteCursorMessages, SizesAndRefusalsAreWorkedOutWithoutTheServer) {
  // The cursor itself, an estimate asked of an older server, a timeout it has.
  EXPECT_EQ(Cursor->SetToCursor(Cursor), 0u);
  EXPECT_EQ(Cursor->FilterSetTimeout(500), 0u);
  bool modified = true;
  EXPECT_EQ(Cursor->BlobModified(1, 1, modified), 12289u);
  EXPECT_EQ(LastText(), "BlobModified is not supported by TzbRemoteCursor");
  TzbAbstractCursor* target = OpenCursor("T", 0x61);
  // Removes the opening of the target from the log, so the check for an empty log further down
  // covers the calls from CopyRecords on.
  Transport.Sent.clear();
  EXPECT_EQ(Cursor->CopyRecords(target, zbbcmCreateLink, 0), 9986u);
  EXPECT_EQ(LastText(), "zbbcmCreateLink is not a valid BlobCopyMode for TzbRemoteCursor");
  EXPECT_EQ(Cursor->SwitchToIndex("Bad Name ", 0, false), 10022u);
  // A bookmark of another index, or of no index at all.
  Bytes foreign(BmSize(), 0x33);
  // This index has a bookmark handler on the client, which is what turns the bytes down. On an
  // index without one, the same call passes whatever it is given to the server.
  EXPECT_EQ(Cursor->SetToBookmark(foreign.data(), BmSize()), 10021u);
  EXPECT_TRUE(Transport.Sent.empty());
  delete target;

  // A cursor of another session cannot be a target.
  TzbRemoteSession* other = Open();
  // Replies are queued before the call that consumes them. This one answers DatabaseOpen for the
  // second session; the next one answers its CursorOpen.
  Transport.Then({{0, 0, Tagged({B(true), I(0x92), I(0x22)})}});
  TzbAbstractDatabase* otherDatabase = nullptr;
  other->DatabaseOpen(otherDatabase, "Name", "Data", nullptr, omReadWrite, smShared, 10);
  // The second cursor gets the same dictionary as the first, so a difference in table layout
  // cannot be the reason for the refusals below.
  Transport.Then({{0, 0, Tagged({I(0x71), I(0), Dict(&Dictionary, 30900)})}});
  TzbAbstractCursor* foreignCursor = nullptr;
  ASSERT_EQ(otherDatabase->CursorOpen(foreignCursor, "T", "", omReadWrite, smShared, 10, false), 0u);
  Transport.Sent.clear();
  // The two calls refuse the same foreign cursor with different codes, 10020 for positioning and
  // 10760 for copying, so a caller cannot test for one code in both cases.
  EXPECT_EQ(Cursor->SetToCursor(foreignCursor), 10020u);
  EXPECT_EQ(Cursor->CopyRecords(foreignCursor, zbbcmNoCopy, 0), 10760u);
  EXPECT_TRUE(Transport.Sent.empty());
  // Freed from the inside out: the cursor was opened through the database, and the database
  // through the session.
  delete foreignCursor;
  delete otherDatabase;
  delete other;
}

// The two versions lie on either side of the limit. For 30199 the option byte is 0 and for 30200
// it is 0x80, and the call succeeds both times: with an older server the wish for an estimate is
// dropped and not reported as an error.
TEST_F(RemoteCursorMessages, TheEstimateFlagGoesOnlyToServersThatKnowIt) {
  for (const int32_t version : {30199, 30200}) {
    // Has to be set before Open(), so that the new session meets a server of this version. A fresh
    // session, database and cursor are made in each round for that reason.
    Transport.ServerVersion = version;
    TzbRemoteSession* session = Open();
    Transport.Then({{0, 0, Tagged({B(true), I(0x93), I(0x23)})}});
    TzbAbstractDatabase* database = nullptr;
    session->DatabaseOpen(database, "Name", "Data", nullptr, omReadWrite, smShared, 10);
    Transport.Then({{0, 0, Tagged({I(0x72), I(0), Dict(&Dictionary, 30900)})}});
    TzbAbstractCursor* cursor = nullptr;
    ASSERT_EQ(database->CursorOpen(cursor, "T", "", omReadWrite, smShared, 10, false), 0u);
    Transport.Sent.clear();
    Transport.Then({{0, 0, U32(4)}});
    uint32_t count = 0;
    EXPECT_EQ(cursor->GetRecordCountEx(rcoTotalRecordCount, count, true), 0u);
    // rcoTotalRecordCount itself contributes 0 to the byte, so what remains is the flag alone. For
    // another option the flag is added to its number, as in the 0x83 of the request table.
    EXPECT_EQ(Transport.Sent.front().Body, Packed({U32(0x72), U8(version >= 30200 ? 0x80 : 0)})) << version;
    delete cursor;
    delete database;
    delete session;
  }
}

// With a key engine for its index the client can build a bookmark handler, and then comparing
// bookmarks and turning one into a Variant need no request. Moving to a bookmark still does, since
// the position belongs to the server's cursor.
TEST_F(RemoteCursorMessages, BookmarksOfAnIndexWithAKeyEngineAreComparedAndConvertedHere) {
  std::unique_ptr<TzbBaseKeyEngine> engine;
  ASSERT_EQ(TzbBaseKeyEngine::TryCreateFor(Dictionary.IndicesDescriptor()->IndexDescriptor(0)->KeyDescriptor(), engine),
            0u);
  // The handler is given a bare pointer, and the unique_ptr keeps ownership, so the engine must
  // outlive it. The 0 is the index number; it has to be the cursor's active index, or the cursor
  // would refuse the bookmarks.
  TzbBookmarkHandler handler(0, engine.get());
  const uint32_t size = BmSize();
  Bytes first(size, 0), last(size, 0);
  // Positions before the first and after the last record need no key, hence the null pointer. They
  // make two valid bookmarks with a known order without reading a record.
  ASSERT_EQ(handler.MakeBookmark(first.data(), size, ippBof, false, false, 0, nullptr), 0u);
  ASSERT_EQ(handler.MakeBookmark(last.data(), size, ippEof, false, false, 0, nullptr), 0u);
  int32_t comp = 0;
  EXPECT_EQ(Cursor->CompareBookmarks(first.data(), last.data(), size, comp), 0u);
  EXPECT_EQ(comp, -1);
  Variant v;
  EXPECT_EQ(Cursor->BookmarkAsVariant(first.data(), size, v), 0u);
  EXPECT_TRUE(Transport.Sent.empty());
  // A valid bookmark goes to the server.
  EXPECT_EQ(Cursor->SetToBookmark(last.data(), size), 0u);
  ASSERT_EQ(Transport.Sent.size(), 1u);
  EXPECT_EQ(Transport.Sent[0].MsgID, 787u);
  // The bookmark travels as its size followed by the raw bytes between list marks, unchanged from
  // what the caller passed.
  EXPECT_EQ(Transport.Sent[0].Body, Tagged({I(kMessagesID), I(static_cast<int32_t>(size)), ListBegin(), Raw(last), ListEnd()}));
}

// The part of the name after the colon selects a nested table in the dictionary that came with the
// open reply. From then on record length, bookmark size and indices must come from that table,
// because the sizes are written into each read request and checked against the reply.
TEST_F(RemoteCursorMessages, ACursorOnANestedTableUsesTheNestedTablesRecordAndIndices) {
  TzbDataDictionary dictionary;
  FillDictionary(dictionary);
  TzbNestedTableDescriptor* child = dictionary.TablesDescriptor()->AddTable("Lines");
  child->AddRecordDescriptor();
  child->FieldsDescriptor()->AddField("Qty", "", zbtInt64, 0, 0, true);
  child->FieldsDescriptor()->AddField("Text", "", zbtShortString, 60, 0, false);
  TzbIndexDescriptor* index = child->EnsureIndicesDescriptor()->AddIndex("ByQty", 0, false, "");
  // Field 0 of the nested table, Qty. The number counts within the nested table's own fields and
  // not within those of the main table.
  static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor())->Add(0);
  TzbRemoteCursor* nested = OpenCursor("T:Lines", 0x81, &dictionary);
  ASSERT_TRUE(nested);
  const uint32_t length = static_cast<uint32_t>(child->FieldsDescriptor()->RecordLength());
  // A precondition of the test: with equal lengths, a cursor that wrongly used the main table's
  // record would pass the checks below.
  ASSERT_NE(length, RecLen());
  EXPECT_EQ(nested->RecordLength(), length);
  EXPECT_EQ(nested->TableDescriptor()->IndicesDescriptor()->IndexDescriptor(0)->Name(), "ByQty");
  Transport.Sent.clear();
  Bytes buffer(length + 8, 0);
  // The reply is exactly as long as the nested record. A cursor expecting the main table's length
  // would throw here.
  Transport.Then({{0, 0, Bytes(length, 0)}});
  EXPECT_EQ(nested->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  const uint16_t bm = static_cast<uint16_t>(child->BookmarkSize(0));
  EXPECT_EQ(Transport.Sent.front().Body, Packed({U32(0x81), U8(0), U16(static_cast<uint16_t>(length)), U16(bm)}));
  delete nested;
  // A path that names no nested table opens nothing and closes the server's
  // cursor again.
  Transport.Sent.clear();
  // The server has already opened its cursor when the client finds that the path leads nowhere.
  // The handle 0x82 therefore has to be given back before the exception leaves, or it would stay
  // open with nobody able to close it.
  EXPECT_THROW(OpenCursor("T:Missing", 0x82), EzbBaseException);
  EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{562, 1023}));
  EXPECT_EQ(Transport.Sent.back().Body, U32(0x82));
}

// --- Read-ahead ---------------------------------------------------------------

TEST_F(RemoteCursorMessages, TheBookmarkThatCameWithARecordAnswersTheNextBookmarkRequest) {
  // In the scripts below the first reply of a group, with number 0, answers the request itself.
  // Its final true says that another reply follows, and that one is marked with the number of the
  // request it answers in advance, 785 being GetBookmark. One request in the log after two calls
  // thus means that the second was served from what had been waiting.
  const uint32_t bm = BmSize();
  Bytes record = Record(0), bookmark(bm, 0);
  // A movement without a buffer still asks for the bookmark.
  Transport.Then({{0, 0, {}, true}, {785, 0, Bytes(bm, 0x11)}});
  ASSERT_EQ(Cursor->RecordGet(zbltNoLock, nullptr), 0u);
  ASSERT_EQ(Cursor->GetBookmark(bookmark.data(), bm), 0u);
  EXPECT_EQ(bookmark, Bytes(bm, 0x11));
  EXPECT_EQ(Requests(), 1u);

  Transport.Sent.clear();
  Transport.Then({{0, 0, Stored(5), true}, {785, 0, Bytes(bm, 0x22)}});
  ASSERT_EQ(Cursor->RecordGetNext(zbltNoLock, record.data()), 0u);
  ASSERT_EQ(Cursor->GetBookmark(bookmark.data(), bm), 0u);
  EXPECT_EQ(bookmark, Bytes(bm, 0x22));
  EXPECT_EQ(Requests(), 1u);

  // After a write both the record read back and its bookmark wait.
  Transport.Sent.clear();
  // The three replies are taken in order: the insert's own result, then the record for RecordGet,
  // then the bookmark for GetBookmark. Three calls cost one request.
  Transport.Then({{0, 0, {}, true}, {801, 0, Stored(9)}, {785, 0, Bytes(bm, 0x33)}});
  Bytes written = Record(9);
  ASSERT_EQ(Cursor->RecordInsert(zbltNoLock, written.data()), 0u);
  Bytes read(RecLen() + 8, 0);
  ASSERT_EQ(Cursor->RecordGet(zbltNoLock, read.data()), 0u);
  ASSERT_EQ(Cursor->GetBookmark(bookmark.data(), bm), 0u);
  EXPECT_EQ(Bytes(read.begin(), read.begin() + RecLen()), Stored(9));
  EXPECT_EQ(bookmark, Bytes(bm, 0x33));
  EXPECT_EQ(Requests(), 1u);

  // The range set brings the answer of the move to its beginning.
  Transport.Sent.clear();
  // 769 is SetToBegin, so the move that commonly follows a new range costs no request of its own.
  Transport.Then({{0, 0, {}, true}, {769, 0, {}}});
  ASSERT_EQ(Cursor->RangeSet(0, 0, false, nullptr, true, 0, 0, false, nullptr, true), 0u);
  ASSERT_EQ(Cursor->SetToBegin(), 0u);
  EXPECT_EQ(Requests(), 1u);

  // Another request between them drops what waited.
  Transport.Sent.clear();
  Transport.Then({{0, 0, Stored(5), true}, {785, 0, Bytes(bm, 0x44)}});
  ASSERT_EQ(Cursor->RecordGetNext(zbltNoLock, record.data()), 0u);
  uint32_t value = 0;
  // AutoIncGet is neither of the awaited calls. The bookmark of 0x44 bytes must be dropped, since
  // it may no longer describe the cursor's state once another request has gone out; GetBookmark
  // then asks again and gets 0x55.
  Transport.Then({{0, 0, U32(1)}});
  ASSERT_EQ(Cursor->AutoIncGet(value), 0u);
  Transport.Then({{0, 0, Bytes(bm, 0x55)}});
  ASSERT_EQ(Cursor->GetBookmark(bookmark.data(), bm), 0u);
  EXPECT_EQ(bookmark, Bytes(bm, 0x55));
  EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{802, 849, 785}));
}

// After a refused insert the client must not hand out the rejected record as if it had been
// stored. The log shows the read, 801, going to the server after the insert, 817.
TEST_F(RemoteCursorMessages, ARefusedWriteLeavesNothingQueuedAndTheNextReadAsksTheServer) {
  Bytes record = Record(2), read(RecLen() + 8, 0);
  Transport.Then({{0, 9729, {}}});
  EXPECT_EQ(Cursor->RecordInsert(zbltNoLock, record.data()), 9729u);
  Transport.Then({{0, 0, Stored(2)}});
  EXPECT_EQ(Cursor->RecordGet(zbltNoLock, read.data()), 0u);
  EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{817, 801}));
}

// --- Extenders ----------------------------------------------------------------

struct TSeen {
  TzbEngineAction Action;
  bool Before;
  // The argument values are copied, but a pointer among them still points into the caller's
  // memory. After the call it serves for comparing addresses; the bytes themselves are kept in the
  // extender's Records.
  std::vector<TzbActionArg> Args;
};

// Notes the record operations it is told of and can refuse the writes among them. It adds one
// entry to Records for each entry it adds to the list of notifications, so while both start empty
// one index fits both.
class TRecordingExtender : public TzbBaseEngineExtender {
  ZB_CLASS(TRecordingExtender, TzbBaseEngineExtender)

 public:
  // Keeps a reference to the caller's list, so the list must live for as long as notifications can
  // arrive. Constructing it is not enough to receive any: the test calls Attach() afterwards.
  TRecordingExtender(TzbExtendableServerObject* aObject, std::vector<TSeen>& aSeen)
      : TzbBaseEngineExtender(nullptr, aObject), fSeen(aSeen) {}
  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override {
    // A range test on the enumeration: it relies on the record actions lying next to each other
    // between these two. Other actions are not noted and get 0, which lets them go on.
    if (aAction >= eaRecordGet && aAction <= eaRecordDelete) {
      fSeen.push_back({aAction, aBefore, std::vector<TzbActionArg>(aArgs)});
      // The record a notification is given, as it was then.
      const TzbActionArg& record = aAction == eaRecordModify ? aArgs.begin()[1] : aArgs.begin()[0];
      // A RecordGet carries the lock type as its first argument and not a record, so nothing is
      // read through the pointer. An empty entry is still stored to keep Records in step with the
      // list.
      const auto* bytes = aAction == eaRecordGet ? nullptr : static_cast<const uint8_t*>(record.P);
      Records.push_back(bytes ? Bytes(bytes, bytes + RecordLength) : Bytes());
    }
    const bool write = aAction == eaRecordInsert || aAction == eaRecordModify || aAction == eaRecordDelete;
    if (!write) return 0;
    // A nonzero result is a refusal. Which flag counts depends on the moment: Refuse stops a write
    // before it is sent, RefuseAfter rejects it once it has been done. Reads have already returned
    // 0 above.
    return (aBefore ? Refuse : RefuseAfter) ? 9999u : 0u;
  }
  bool Refuse = false;
  bool RefuseAfter = false;
  // The number of bytes copied from each record. It must be set before the first notification,
  // because at 0 the entries in Records stay empty.
  uint32_t RecordLength = 0;
  // For the writes: the old record of a modify, the record of the others.
  std::vector<Bytes> Records;

 private:
  std::vector<TSeen>& fSeen;
};

// As the server's notifications do: a modify's notifications get the stored
// record beside the new one, a delete's the record deleted, read first;
// each write runs in a transaction level of its own that an after-
// notification's refusal rolls back, and a before-notification's refusal
// keeps the write from being sent.
TEST_F(RemoteCursorMessages, ExtendersSeeRecordOperationsAndCanStopWrites) {
  std::vector<TSeen> seen;
  auto* extender = new TRecordingExtender(Cursor, seen);
  extender->RecordLength = RecLen();
  extender->Attach();
  Bytes record = Record(4);
  Transport.Then({{0, 0, Stored(4)}});
  ASSERT_EQ(Cursor->RecordGet(zbltReadLock, record.data()), 0u);
  ASSERT_EQ(Cursor->RecordInsert(zbltNoLock, record.data()), 0u);
  Bytes changed = Record(5);
  // The answer to the read that RecordModify makes for the old record. It holds record 4 while the
  // new one is 5, so the two cannot be confused in the checks below.
  Transport.Then({{0, 0, Stored(4)}});
  ASSERT_EQ(Cursor->RecordModify(changed.data(), true), 0u);
  Transport.Then({{0, 0, Stored(6)}});
  ASSERT_EQ(Cursor->RecordDelete(nullptr), 0u);
  // One notification for the read and a before and after pair for each of the three writes: 1 + 2
  // + 2 + 2 = 7. An ASSERT, since the lines below index into the list.
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0].Action, eaRecordGet);
  EXPECT_EQ(seen[0].Args[0].I, zbltReadLock);
  EXPECT_EQ(seen[0].Args[1].P, record.data());
  EXPECT_EQ(seen[0].Args[2].I, 0);
  EXPECT_TRUE(seen[1].Action == eaRecordInsert && seen[1].Before && !seen[2].Before);
  // A modify hands over the new record first, then the old one, then the flag for releasing the
  // lock. The address is compared, so the extender sees the caller's own buffer and not a copy.
  EXPECT_TRUE(seen[3].Action == eaRecordModify && seen[3].Before && seen[3].Args[0].P == changed.data() &&
              seen[3].Args[2].B);
  EXPECT_TRUE(seen[5].Action == eaRecordDelete && seen[5].Before && !seen[6].Before);
  // Both the before and the after notification of the modify show the old record, although by the
  // second one the new record has been sent.
  for (size_t i : {3u, 4u}) EXPECT_EQ(extender->Records[i], Stored(4)) << i;
  for (size_t i : {5u, 6u}) EXPECT_EQ(extender->Records[i], Stored(6)) << i;
  std::vector<uint32_t> sent;
  for (const auto& s : Transport.Sent) sent.push_back(s.MsgID);
  const uint32_t kStart = zbsdRequest::TransContextTransactionStart;
  const uint32_t kCommit = zbsdRequest::TransContextTransactionCommit;
  // The first 801 is the plain read. The insert needs no read beforehand, as its record comes from
  // the caller; modify and delete first fetch the current one with 801. That read lies outside the
  // transaction, which encloses just the write.
  EXPECT_EQ(sent, (std::vector<uint32_t>{801, kStart, 817, kCommit, 801, kStart, 818, kCommit, 801, kStart, 819,
                                         kCommit}));

  // An after-notification that refuses takes the write back.
  extender->RefuseAfter = true;
  Transport.Sent.clear();
  Transport.Then({{0, 0, Stored(4)}});
  EXPECT_EQ(Cursor->RecordModify(changed.data(), true), 9999u);
  sent.clear();
  for (const auto& s : Transport.Sent) sent.push_back(s.MsgID);
  // The write itself went out and succeeded; the refusal replaces the commit with a rollback, and
  // its code becomes the result of the call.
  EXPECT_EQ(sent, (std::vector<uint32_t>{801, kStart, 818, zbsdRequest::TransContextTransactionRollback}));

  // A before-notification that refuses sends no write.
  extender->RefuseAfter = false;
  extender->Refuse = true;
  Transport.Sent.clear();
  EXPECT_EQ(Cursor->RecordInsert(zbltNoLock, record.data()), 9999u);
  Transport.Then({{0, 0, Stored(4)}});
  EXPECT_EQ(Cursor->RecordModify(record.data(), false), 9999u);
  Transport.Then({{0, 0, Stored(4)}});
  EXPECT_EQ(Cursor->RecordDelete(nullptr), 9999u);
  // Modify and delete may still read the record they have to show to the extender. Neither a write
  // nor the start of a transaction may appear, so the refusal has to be heeded before the
  // transaction begins.
  for (const auto& s : Transport.Sent) EXPECT_EQ(s.MsgID, 801u);
}

// An exception that left the destructor would end the program, so a failure to send the close has
// to stay inside it. The attempt is still made: the last message in the log is the close with this
// cursor's ID.
TEST_F(RemoteCursorMessages, DestroyingACursorWhoseConnectionIsGoneCompletes) {
  Transport.Failing = true;
  // Sets the fixture's pointer to null before the cursor is deleted, so the fixture is not left
  // with a pointer to a freed object.
  delete std::exchange(Cursor, nullptr);
  ASSERT_FALSE(Transport.Sent.empty());
  EXPECT_EQ(Transport.Sent.back().MsgID, 1023u);
  EXPECT_EQ(Transport.Sent.back().Body, U32(kMessagesID));
}

}  // namespace

// A key class this program has no engine for: its index gets no bookmark
// handler on the client.
class TEnginelessKeyDescriptor : public TzbCompKeyDescriptor {
  ZB_CLASS(TEnginelessKeyDescriptor, TzbCompKeyDescriptor)

 public:
  using TzbCompKeyDescriptor::TzbCompKeyDescriptor;
};
// A static object, constructed before the tests run, so the class is registered before a
// dictionary naming it is streamed into an open reply.
const TzbRegistration<TEnginelessKeyDescriptor> sEnginelessKey;

// The counterpart of the test with a key engine. Without a handler the conversion to a Variant
// fails with 12289, while comparing falls back to a request, because the server can do the one but
// has no message here for the other.
TEST_F(RemoteCursorMessages, BookmarksOfAnIndexWithoutAKeyEngineAreTheServersToCompare) {
  TzbDataDictionary dictionary;
  dictionary.FieldsDescriptor()->AddField("ID", "", zbtInt32, 0, 0, true);
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      dictionary.EnsureIndicesDescriptor()
          ->AddIndex("ByID", 0, idNone, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TEnginelessKeyDescriptor>())
          ->KeyDescriptor());
  key->Add(0);
  TzbRemoteCursor* cursor = OpenCursor("T", 0x91, &dictionary);
  ASSERT_TRUE(cursor);
  // Index 0 is the sequential one, which has its handler.
  Transport.Then({{0, 0, Tagged({I(1)})}});
  // The index is chosen by name, with -1 in place of a number. The number the cursor then uses
  // comes from the reply, here 1, and with it the bookmark size for index 1.
  ASSERT_EQ(cursor->SwitchToIndex("ByID", -1, false), 0u);
  Transport.Sent.clear();
  const uint32_t size = static_cast<uint32_t>(cursor->TableDescriptor()->BookmarkSize(1));
  Bytes first(size, 0x01), second(size, 0x02);
  // Starts with a value so that the check for emptiness below proves something: a failing
  // conversion clears the caller's variable.
  Variant v = 5;
  EXPECT_EQ(cursor->BookmarkAsVariant(first.data(), size, v), 12289u);
  EXPECT_EQ(LastText(), "BookmarkAsVariant requires a BookmarkHandler");
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_TRUE(Transport.Sent.empty());
  // Without a handler nothing is checked or compared here.
  Transport.Then({{0, 0, Bytes{0xFF}}});
  int32_t comp = 0;
  EXPECT_EQ(cursor->CompareBookmarks(first.data(), second.data(), size, comp), 0u);
  // The one-byte reply 0xFF is read as a signed number and gives -1. Taken as unsigned it would be
  // 255 and turn the order round.
  EXPECT_EQ(comp, -1);
  // The bytes are filler and not a valid bookmark, yet the call succeeds here because judging them
  // is left to the server.
  EXPECT_EQ(cursor->SetToBookmark(first.data(), size), 0u);
  EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{786, 787}));
  delete cursor;
}

namespace {

constexpr uint32_t kGermanLocale = 1031;

// The locale section's collation record as a dictionary streams it.
Bytes StreamedNLSVersion(const TzbNLSVersionInfo& aInfo) {
  // Order and types must match what the dictionary writes, since the test looks for exactly these
  // bytes in a streamed reply. If the two drift apart, the search finds nothing and the test says
  // so.
  return Tagged({B(true), I(static_cast<int32_t>(aInfo.dwNLSVersion)), I(static_cast<int32_t>(aInfo.dwDefinedVersion)),
                 I(static_cast<int32_t>(aInfo.dwEffectiveId)), [](TzbWriter& w) { w.WriteGuid(TGUID()); }});
}

// Index 1 sorts a German string: the key engine compares under the
// collation the dictionary says the index was built with.
void FillGermanDictionary(TzbDataDictionary& aDictionary) {
  // The locale sits on the field, and the key on that field takes its collation from there.
  // Without a locale descriptor there would be no collation record in the stream to patch.
  aDictionary.FieldsDescriptor()->AddField("S", "", zbtNullString, 8, 0, false)->AddLocaleDescriptor()->SetLocale(
      kGermanLocale);
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      aDictionary.EnsureIndicesDescriptor()
          ->AddIndex("ByS", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  key->Add("S");
  aDictionary.CheckValid(true);
}

}  // namespace

// An order computed under one collation version need not hold under another. When the version in
// the dictionary differs from this machine's, the cursor must act as if it had no key engine, even
// though one exists for the key class.
TEST_F(RemoteCursorMessages, AnIndexBuiltUnderAnotherCollationLeavesItsBookmarksToTheServer) {
  TzbDataDictionary dictionary;
  FillGermanDictionary(dictionary);
  std::unique_ptr<TzbBaseKeyEngine> engine;
  ASSERT_EQ(TzbBaseKeyEngine::TryCreateFor(dictionary.IndicesDescriptor()->IndexDescriptor(1)->KeyDescriptor(), engine),
            0u);
  // A precondition: a dictionary built here must count as unchanged here. Otherwise both rounds of
  // the loop would take the same path and the comparison would show nothing.
  ASSERT_FALSE(engine->NLSVersionChanged());
  const uint32_t size = static_cast<uint32_t>(dictionary.BookmarkSize(1));
  TzbBookmarkHandler handler(1, engine.get());
  Bytes first(size, 0), last(size, 0);
  ASSERT_EQ(handler.MakeBookmark(first.data(), size, ippBof, false, false, 0, nullptr), 0u);
  ASSERT_EQ(handler.MakeBookmark(last.data(), size, ippEof, false, false, 0, nullptr), 0u);

  // The open reply as the server streams it, once as built here and once
  // with the collation version of another build.
  const Bytes reply = Tagged({I(0x95), I(0), Dict(&dictionary, 30900)});
  TzbNLSVersionInfo here;
  ASSERT_TRUE(zbGetNLSVersion(kGermanLocale, here));
  TzbNLSVersionInfo other = here;
  // Flipping one bit guarantees a different version whatever this machine reports, which adding or
  // assigning a fixed number to a field would not show as plainly.
  other.dwNLSVersion ^= 0x100;
  const Bytes stored = StreamedNLSVersion(here), foreign = StreamedNLSVersion(other);
  // The record is overwritten in place. With another length the copy would run into the fields
  // behind it or leave old bytes standing, and the reply would not parse.
  ASSERT_EQ(stored.size(), foreign.size());
  Bytes patched = reply;
  auto at = std::search(patched.begin(), patched.end(), stored.begin(), stored.end());
  ASSERT_NE(at, patched.end()) << "the collation record was not found in the reply";
  std::copy(foreign.begin(), foreign.end(), at);

  // Both rounds open the same table from replies that differ only in the collation record, so a
  // difference in behaviour can come from nothing else.
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "another collation" : "this collation");
    Transport.Then({{0, 0, changed ? patched : reply}});
    TzbAbstractCursor* opened = nullptr;
    ASSERT_EQ(Database->CursorOpen(opened, "T", "", omReadWrite, smShared, 10, false), 0u) << LastText();
    // The unique_ptr takes the cursor over, so it is freed at the end of each round, also when the
    // round is left by continue or by a failed ASSERT.
    std::unique_ptr<TzbRemoteCursor> cursor(dynamic_cast<TzbRemoteCursor*>(opened));
    ASSERT_TRUE(cursor);
    Transport.Then({{0, 0, Tagged({I(1)})}});
    ASSERT_EQ(cursor->SwitchToIndex("ByS", -1, false), 0u);
    Transport.Sent.clear();

    Variant v;
    int32_t comp = 0;
    if (!changed) {
      EXPECT_EQ(cursor->BookmarkAsVariant(first.data(), size, v), 0u) << LastText();
      EXPECT_EQ(cursor->CompareBookmarks(first.data(), last.data(), size, comp), 0u);
      EXPECT_EQ(comp, -1);
      EXPECT_TRUE(Transport.Sent.empty());
      continue;
    }
    EXPECT_EQ(cursor->BookmarkAsVariant(first.data(), size, v), 12289u);
    EXPECT_EQ(LastText(), "BookmarkAsVariant requires a BookmarkHandler");
    EXPECT_TRUE(Transport.Sent.empty());
    // The server's answer stands, even against the order this build would give.
    Transport.Then({{0, 0, Bytes{0x01}}});
    EXPECT_EQ(cursor->CompareBookmarks(first.data(), last.data(), size, comp), 0u);
    EXPECT_EQ(comp, 1);
    EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{786}));
  }
}
