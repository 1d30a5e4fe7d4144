// One script of command-handler requests (session, cursor open, positioning,
// records, index and range, BLOB, lock and count, options, statement and
// transaction requests) replayed by three clients of the same server: a
// direct TCP session, a session tunnelled through the Blowfish/RC4 secured
// transport over TCP and one tunnelled over a named pipe. Each run works on
// a table of its own, built and filled alike, so every answer of a tunnel
// must be the direct session's answer, code and bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdRequestNumbers.h"
#include "platform/zbStringList.h"
#include "tests/command/zbCommandEngineFixture.h"
#include "tests/command/zbSecuredTunnelTestSupport.h"
#include "tests/engine/zbsrSqlEngineDouble.h"
#include "tests/transport/zbtnNamedPipeTestSupport.h"
#include "transport/zbBlowfishRC4SecuredTransport.h"
#include "transport/zbSecuredCommandHandler.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbCommandEngine::Bytes;
using zbCommandEngine::FreePort;
using zbCommandEngine::TEngineClient;
using zbCommandEngine::TFixed;
using zbCommandEngine::TReplyReader;
using zbCommandEngine::TValues;

// Both ends of a tunnel get this one key, because NewReplayTunnel passes it to the listener in
// SetUp and to the senders in Client alike.
constexpr const char* kReplayKey = "replay key";
// Fields are counted from 0 in the order MakeReplayTable adds them: S is 0, A is 1, B is 2 and
// Data is 3. Adding a field before Data means changing this number too.
constexpr int32_t kDataField = 3;  // the BLOB field of the tables
constexpr int32_t kRows = 20;

std::unique_ptr<TzbWinsockTransport> NewReplayTcp(TzbTransportMode aMode, uint16_t aPort, const std::string& aName) {
  return zbTunnelTest::NewTcp(aMode, aPort, aName, "Replay");
}

std::unique_ptr<TzbBlowfishRC4SecuredTransport> NewReplayTunnel(TzbTransportMode aMode, const std::string& aName) {
  return zbTunnelTest::NewTunnel(aMode, aName, kReplayKey);
}

// What one run has learnt from the server's answers so far.
struct TRun {
  // Set by the test before the first request. The other members stay zero or empty until a capture
  // fills them, so a step that uses one must stand after the step that captures it.
  std::string Table;
  uint32_t Database = 0, Cursor = 0, Duplicate = 0, Context = 0, Statement = 0;
  // Sent back with its real value by the blob helper in Script, and never masked, so the runs must
  // receive equal numbers for their BLOBs.
  int64_t Blob = 0;
  Bytes Bookmark;
};

// The layout the script builds its records and keys with (the same for
// every run's table).
struct TLayout {
  // Both sizes go into request bodies as 16-bit values. They are measured on the real table in
  // MakeReplayTable, so a change of its fields needs no change here.
  uint16_t RecordSize = 0, BMSize = 0;
  Bytes Record, Key;  // a new record (A = 1000) and the direct key of A = 5
};

// The ids the server hands out (database, transaction context, cursor,
// statement) are the session's own: they may differ between runs, so each is
// taken from where the reply's layout puts it and replaced by a fixed marker
// before the answers are compared. Nothing else is masked.
using TCapture = std::function<void(TRun&, Bytes&)>;

// The marker is itself a value-stream integer, so a masked answer still has the form of a stream:
// a value of -1 where the id stood, then the bytes the server sent.
Bytes Marker() { return TValues().Integer(-1).Get(); }

// An id written as the first value of a value stream.
TCapture LeadingID(uint32_t TRun::*aSlot) {
  return [aSlot](TRun& aRun, Bytes& aData) {
    if (aData.empty()) return;
    const auto id = static_cast<uint32_t>(TReplyReader(aData)->ReadInteger());
    const Bytes prefix = TValues().Integer(static_cast<int32_t>(id)).Get();
    ASSERT_GE(aData.size(), prefix.size());
    ASSERT_TRUE(std::equal(prefix.begin(), prefix.end(), aData.begin()));
    aRun.*aSlot = id;
    Bytes masked = Marker();
    masked.insert(masked.end(), aData.begin() + static_cast<ptrdiff_t>(prefix.size()), aData.end());
    aData = std::move(masked);
  };
}

// An id in the first four bytes of a fixed record.
TCapture FixedID(uint32_t TRun::*aSlot) {
  return [aSlot](TRun& aRun, Bytes& aData) {
    ASSERT_GE(aData.size(), 4u);
    std::memcpy(&(aRun.*aSlot), aData.data(), 4);
    std::memset(aData.data(), 0xEE, 4);
  };
}

// 290: its own transaction context, then the database.
void OpenedDatabase(TRun& aRun, Bytes& aData) {
  if (aData.empty()) return;
  TReplyReader reader(aData);
  ASSERT_TRUE(reader->ReadBoolean());
  const int32_t context = reader->ReadInteger();
  const int32_t database = reader->ReadInteger();
  ASSERT_EQ(aData, TValues().Boolean(true).Integer(context).Integer(database).Get());
  aRun.Database = static_cast<uint32_t>(database);
  aData = TValues().Boolean(true).Get();
  const Bytes marker = Marker();
  for (int i = 0; i < 2; ++i) aData.insert(aData.end(), marker.begin(), marker.end());
}

// Numbers that are the table's, not the session's: kept for later requests
// and compared like the rest.
void BlobNumber(TRun& aRun, Bytes& aData) {
  ASSERT_EQ(aData.size(), 8u);
  std::memcpy(&aRun.Blob, aData.data(), 8);
}

// Keeps the whole answer as the bookmark. The later steps send these bytes back unchanged with the
// bookmark size in front of them.
void Bookmark(TRun& aRun, Bytes& aData) { aRun.Bookmark = aData; }

// One request of the script together with what is expected of it. The body is a function rather
// than finished bytes because it needs ids that are known only after earlier steps have been
// answered.
struct TStep {
  const char* What;
  TzbMsgID MsgID;
  std::function<Bytes(const TRun&)> Body;
  // Checked in the first run alone. The tunnelled runs are held against the direct session's
  // recorded code instead, so a wrong expectation here is reported once and not three times.
  uint32_t DirectCode;  // what the direct session is answered
  // Called for answers with code 0 only. A step without a capture has its answer recorded just as
  // it came.
  TCapture Capture = nullptr;
};

// The answer as it is compared: Data holds the bytes after the step's capture has masked them.
struct TAnswer {
  TzbMsgID MsgID = 0;
  uint32_t ErrorCode = 0;
  Bytes Data;
};

// The whole body of the requests that need nothing but a cursor: its id in four bytes. It reads
// the id when the step is sent, so one function serves every run.
Bytes OnCursor(const TRun& aRun) { return TFixed().U32(aRun.Cursor).Get(); }
Bytes OnDatabase(const TRun& aRun) { return TFixed().U32(aRun.Database).Get(); }

// Builds the steps in the order they must be sent, since each one works on the state its
// predecessors left: the range steps need the switch to ByA, and the BLOB steps need the number
// from 2193. The returned functions outlive this call, so they capture the local values and
// helpers by copy; a reference to a local here would dangle once the script is returned.
std::vector<TStep> Script(const std::string& aPath, const TLayout& aLayout) {
  const uint16_t rs = aLayout.RecordSize;
  const uint16_t bm = aLayout.BMSize;
  const Bytes record = aLayout.Record;
  const Bytes key = aLayout.Key;
  const auto keyLen = static_cast<int32_t>(key.size());
  // 801, 802, 803: the record without or with its bookmark.
  auto read = [rs](const TRun& r) { return TFixed().U32(r.Cursor).U8(zbltNoLock).U16(rs).U16(0).Get(); };
  auto readWithBookmark = [rs, bm](const TRun& r) {
    return TFixed().U32(r.Cursor).U8(zbltNoLock).U16(rs).U16(bm).Get();
  };
  // The BLOB requests' cursor, field and BLOB number, then aMore.
  auto blob = [](const TRun& r, const std::function<void(TValues&)>& aMore) {
    TValues v;
    // The number is read from the run when the body is built. A BLOB step moved ahead of "create a
    // BLOB" would therefore send 0.
    v.Integer(static_cast<int32_t>(r.Cursor)).Integer(kDataField).Int64(r.Blob);
    aMore(v);
    return v.Get();
  };
  Bytes content(3000);
  // Neighbouring bytes differ by 7, and as 7 is odd the pattern repeats only after 256 bytes. The
  // read at offset 100 should begin with 100 * 7 + 3 = 703, which is 191 as a byte, so a piece
  // taken from a slightly wrong offset differs.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 3);
  return {
      // Session
      {"session options: set", zbsdRequest::SessionOptionSet,
       [](const TRun&) { return TValues().String("Mode").String("replay").Get(); }, 0},
      {"session options: get", zbsdRequest::SessionOptionGet,
       [](const TRun&) { return TValues().String("Mode").Get(); }, 0},
      {"session options: list", zbsdRequest::SessionOptionList, [](const TRun&) { return Bytes{}; }, 0},
      {"open the database by path", 290,
       [aPath](const TRun&) {
         return TValues()
             .String("Path")
             .String(aPath)
             .Integer(0)
             .Integer(omReadWrite)
             .Integer(smShared)
             .Integer(10000)
             .Get();
       },
       0, OpenedDatabase},
      {"a transaction context", 337, [](const TRun&) { return TFixed().U32(10000).Get(); }, 0, FixedID(&TRun::Context)},
      // Database information
      {"table exists", zbsdRequest::DatabaseTableExists,
       [](const TRun& r) { return TFixed().U32(r.Database).ShortString(r.Table).Get(); }, 0},
      {"table list", zbsdRequest::DatabaseTableGetList, OnDatabase, 0},
      {"database path", 594, OnDatabase, 0},
      // Cursor open
      {"open a cursor", 562,
       [](const TRun& r) {
         // The value order is database, table, index name, open mode, share mode and time-out. The
         // next step sends the same body with another table name, so the name alone accounts for
         // its different code.
         return TValues()
             .Integer(static_cast<int32_t>(r.Database))
             .String(r.Table)
             .WideString(u"")
             .Integer(omReadWrite)
             .Integer(smShared)
             .Integer(10000)
             .Get();
       },
       0, LeadingID(&TRun::Cursor)},
      {"open a table nobody has", 562,
       [](const TRun& r) {
         // No capture here: the cursor opened just before must stay in the run, because the
         // following steps go on using it.
         return TValues()
             .Integer(static_cast<int32_t>(r.Database))
             .String("Nowhere")
             .WideString(u"")
             .Integer(omReadWrite)
             .Integer(smShared)
             .Integer(10000)
             .Get();
       },
       10024},
      {"cursor time-out", zbsdRequest::CursorSetTimeout,
       [](const TRun& r) { return TFixed().U32(r.Cursor).U32(10000).Get(); }, 0},
      // Positioning and records
      {"to the start", 769, OnCursor, 0},
      {"next with bookmark", 802, readWithBookmark, 0},
      {"next", 802, read, 0},
      {"bookmark", 785, [bm](const TRun& r) { return TFixed().U32(r.Cursor).U32(bm).Get(); }, 0, Bookmark},
      {"record number", 790, [](const TRun& r) { return TFixed().U32(r.Cursor).Bool(false).Get(); }, 0},
      {"to the end", 771, OnCursor, 0},
      {"prior", 803, read, 0},
      {"back to the bookmark", 787,
       [bm](const TRun& r) {
         // The bookmark was taken after two steps forward from the start, so it names the second
         // record. The cursor has since been moved to the end and back by one, so the read that
         // follows gives that record again only if this request really repositions the cursor.
         return TValues().Integer(static_cast<int32_t>(r.Cursor)).Integer(bm).Block(r.Bookmark).Get();
       },
       0},
      {"the record there", 801, read, 0},
      {"compare bookmarks", 786,
       [bm](const TRun& r) {
         // The same bookmark goes in twice, after a single size that holds for both.
         return TValues().Integer(static_cast<int32_t>(r.Cursor)).Integer(bm).Block(r.Bookmark).Block(r.Bookmark).Get();
       },
       0},
      {"a bookmark too short", 785, [bm](const TRun& r) { return TFixed().U32(r.Cursor).U32(bm - 1u).Get(); }, 9986},
      {"a body that does not read", 802, [](const TRun& r) { return TFixed().U32(r.Cursor).U8(0).Get(); }, 9986},
      {"insert", 817,
       [record, bm](const TRun& r) {
         // The record's length stands before its bytes and the bookmark size behind them. A = 1000
         // lies outside the 0 to 19 of the filled rows, so the new row shares its A with no other.
         // It is inserted before any transaction starts, and the later rollback concerns only the
         // deletion.
         return TValues()
             .Integer(static_cast<int32_t>(r.Cursor))
             .Integer(zbltNoLock)
             .Integer(static_cast<int32_t>(record.size()))
             .Block(record)
             .Integer(bm)
             .Get();
       },
       0},
      {"is the record locked", 833, [](const TRun& r) { return TFixed().U32(r.Cursor).U8(zbltWriteLock).Get(); }, 0},
      {"auto-increment", 849, OnCursor, 0},
      {"a batch of records", 897, [](const TRun& r) { return TFixed().U32(r.Cursor).I32(4096).U8(3).Get(); }, 0},
      {"duplicate the cursor", 961, [](const TRun& r) { return TFixed().U32(r.Cursor).U8(omReadOnly).Get(); }, 0,
       FixedID(&TRun::Duplicate)},
      {"the duplicate at the start", 769, [](const TRun& r) { return TFixed().U32(r.Duplicate).Get(); }, 0},
      {"close the duplicate", 1023, [](const TRun& r) { return TFixed().U32(r.Duplicate).Get(); }, 0},
      {"the closed duplicate", 769, [](const TRun& r) { return TFixed().U32(r.Duplicate).Get(); }, 9990},
      // Index, key and range
      {"switch to ByA", 881,
       [](const TRun& r) { return TFixed().U32(r.Cursor).ShortString("ByA").I32(-1).Bool(false).Get(); }, 0},
      {"index id", 882, OnCursor, 0},
      {"switch to an index nobody has", 881,
       [](const TRun& r) { return TFixed().U32(r.Cursor).ShortString("Nope").I32(-1).Bool(false).Get(); }, 9997},
      {"to the key", 883,
       [key](const TRun& r) {
         // The key bytes end the body without a length value of their own. The key A = 5 is
         // carried by exactly one filled row, so there is a match to land on.
         return TFixed().U32(r.Cursor).I32(1).I32(0).U8(skaGreaterEqual).Bool(true).Bytes(key).Get();
       },
       0},
      {"the record after the key", 802, read, 0},
      {"record for the key", 884,
       [key, rs](const TRun& r) {
         // The record size and a bookmark size of 0 are passed as in the plain read; the key
         // follows as the last part.
         return TFixed().U32(r.Cursor).I32(1).I32(0).Bool(true).Bool(true).U16(rs).U16(0).Bool(true).Bytes(key).Get();
       },
       0},
      {"a range from the key", 886,
       [key, keyLen](const TRun& r) {
         // Two groups of numbers describe the two ends of the range. The first group carries
         // keyLen and the second a length of 0, so the bytes of one key follow and not of two. The
         // range stays on the cursor for the key count in the next step, and the step after that
         // resets it.
         return TFixed()
             .U32(r.Cursor)
             .I32(1)
             .I32(0)
             .I32(keyLen)
             .Bool(true)
             .Bool(true)
             .I32(1)
             .I32(0)
             .I32(0)
             .Bool(true)
             .Bool(true)
             .Bytes(key)
             .Get();
       },
       0},
      {"ranged key count", 979, [](const TRun& r) { return TFixed().U32(r.Cursor).U8(rcoRangedKeyCount).Get(); }, 0},
      {"reset the range", 885, OnCursor, 0},
      {"compare keys", 887,
       [key, keyLen](const TRun& r) {
         // Both lengths come before both keys. The two keys are the same bytes, so the comparison
         // has a known outcome, which BlobCommandIntegration checks as a single zero byte.
         return TFixed()
             .U32(r.Cursor)
             .I32(1)
             .I32(0)
             .I32(keyLen)
             .Bool(true)
             .I32(keyLen)
             .Bool(true)
             .Bytes(key)
             .Bytes(key)
             .Get();
       },
       0},
      {"a key too short", 883,
       [key](const TRun& r) {
         // The same body as "to the key" but for the last key byte, so the code 9986 can come only
         // from the length of the key.
         return TFixed()
             .U32(r.Cursor)
             .I32(1)
             .I32(0)
             .U8(skaGreaterEqual)
             .Bool(true)
             .Bytes(Bytes(key.begin(), key.end() - 1))
             .Get();
       },
       9986},
      // BLOB
      {"create a BLOB", 2193,
       [](const TRun& r) { return TValues().Integer(static_cast<int32_t>(r.Cursor)).Integer(kDataField).Get(); }, 0,
       BlobNumber},
      {"write the BLOB", 2198,
       [blob, content](const TRun& r) {
         // The offset 0 and the length 3000 close the value stream, and the content follows as raw
         // bytes that are not encoded as a value. The length must equal the number of bytes
         // appended. Capturing by reference is enough in the inner function, as blob calls it
         // before returning.
         Bytes body = blob(r, [&](TValues& v) { v.Integer(0).Integer(static_cast<int32_t>(content.size())); });
         body.insert(body.end(), content.begin(), content.end());
         return body;
       },
       0},
      {"BLOB length", 2202, [blob](const TRun& r) { return blob(r, [](TValues& v) { v.Boolean(false); }); }, 0},
      {"read the BLOB", 2197,
       [blob](const TRun& r) { return blob(r, [](TValues& v) { v.Integer(100).Integer(2000).Boolean(false); }); }, 0},
      {"truncate the BLOB", 2199, [blob](const TRun& r) { return blob(r, [](TValues& v) { v.Integer(1000); }); }, 0},
      {"read past the end", 2197,
       [blob](const TRun& r) { return blob(r, [](TValues& v) { v.Integer(990).Integer(100).Boolean(false); }); }, 0},
      {"free the BLOB", 2196, [blob](const TRun& r) { return blob(r, [](TValues&) {}); }, 0},
      // Locks, counts and options
      {"table lock", 946, [](const TRun& r) { return TFixed().U32(r.Cursor).U8(zbltReadLock).Get(); }, 0},
      {"is the table locked", 945, [](const TRun& r) { return TFixed().U32(r.Cursor).U8(zbltReadLock).Get(); }, 0},
      {"release the table lock", 947,
       [](const TRun& r) { return TFixed().U32(r.Cursor).U8(zbltReadLock).Bool(false).Get(); }, 0},
      {"record count", 977, OnCursor, 0},
      {"total key count", 979, [](const TRun& r) { return TFixed().U32(r.Cursor).U8(rcoTotalKeyCount).Get(); }, 0},
      {"cursor option set", 1012,
       [](const TRun& r) {
         // The cursor id is a stream value here, not four fixed bytes as in OnCursor: the requests
         // that carry strings are built with TValues.
         return TValues().Integer(static_cast<int32_t>(r.Cursor)).String("Mode").String("fast").Get();
       },
       0},
      {"cursor option list", 1015,
       [](const TRun& r) { return TValues().Integer(static_cast<int32_t>(r.Cursor)).Get(); }, 0},
      // Transactions
      {"start on the database", zbsdRequest::DatabaseTransactionStart,
       [](const TRun& r) { return TFixed().U32(r.Database).Bool(false).Bool(false).Get(); }, 0},
      {"level", zbsdRequest::DatabaseTransactionGetLevel, OnDatabase, 0},
      {"to the start in the transaction", 769, OnCursor, 0},
      {"the first record", 802, read, 0},
      {"delete it in the transaction", 819, [rs](const TRun& r) { return TFixed().U32(r.Cursor).I32(rs).Get(); }, 0},
      {"count in the transaction", 977, OnCursor, 0},
      {"roll back", zbsdRequest::DatabaseTransactionRollback, OnDatabase, 0},
      {"count after the rollback", 977, OnCursor, 0},
      {"roll back with none open", zbsdRequest::DatabaseTransactionRollback, OnDatabase, 10257},
      {"start on the context", zbsdRequest::TransContextTransactionStart,
       [](const TRun& r) { return TFixed().U32(r.Context).Bool(false).Bool(false).Get(); }, 0},
      {"the context's level", zbsdRequest::TransContextTransactionGetLevel,
       [](const TRun& r) { return TFixed().U32(r.Context).Get(); }, 0},
      {"commit on the context", zbsdRequest::TransContextTransactionCommit,
       [](const TRun& r) { return TFixed().U32(r.Context).Get(); }, 0},
      {"close the context", zbsdRequest::TransContextClose, [](const TRun& r) { return TFixed().U32(r.Context).Get(); },
       0},
      // Statements
      {"a statement", zbsdRequest::DatabaseStatementAlloc,
       [](const TRun& r) { return TFixed().U32(r.Database).U32(10000).Get(); }, 0, FixedID(&TRun::Statement)},
      {"prepare", zbsdRequest::StatementPrepare,
       [](const TRun& r) {
         // The query names the run's own table. Copying the name character by character into
         // UTF-16 is correct because names such as "Run0" are plain ASCII.
         return TValues()
             .Integer(static_cast<int32_t>(r.Statement))
             .Integer(stQuery)
             .WideString(u"SELECT * FROM " + std::u16string(r.Table.begin(), r.Table.end()))
             .Get();
       },
       0},
      {"execute", zbsdRequest::StatementExec,
       [](const TRun& r) { return TFixed().U32(r.Statement).U8(omReadOnly).Get(); }, 0},
      {"output parameters", zbsdRequest::StatementGetParams,
       [](const TRun& r) { return TValues().Integer(static_cast<int32_t>(r.Statement)).Integer(0).Get(); }, 0},
      {"close the statement", zbsdRequest::StatementClose,
       [](const TRun& r) { return TFixed().U32(r.Statement).Get(); }, 0},
      // Odd requests and the end
      {"a message nobody serves", 4242, [](const TRun&) { return Bytes{}; }, 15522},
      {"close the cursor", 1023, OnCursor, 0},
      {"the closed cursor", 769, OnCursor, 9990},
      {"close the database", zbsdRequest::DatabaseClose, OnDatabase, 0},
  };
}

// Holds the server side of all three runs. The direct listener hands requests straight to
// Handler(), while the TCP and pipe listeners of the tunnel share fSecured, which passes them to
// fTunnel, and that in turn has Handler() as its command handler. All ways thus end at the same
// engine, and a difference between answers points to the way taken.
class SecuredTunnelReplay : public zbCommandEngine::TCommandEngineTest {
 protected:
  void SetUp() override {
    TCommandEngineTest::SetUp();
    if (HasFatalFailure()) return;
    fEngine->SetSqlEngine(&fSql);
    // The chain is wired from the inside out, because each part takes a plain pointer to the one
    // behind it: first the tunnel with the real handler, then the secured handler, then the
    // listeners.
    fTunnel = NewReplayTunnel(zbtmListen, "Blowfish/RC4 Secured Transport");
    fTunnel->SetCommandHandler(Handler());
    fSecured = std::make_unique<TzbSecuredCommandHandler>(nullptr);
    fSecured->SetName("Secured CommandHandler");
    fSecured->SetSecuredTransport(fTunnel.get());
    fTcp = NewReplayTcp(zbtmListen, fTunnelPort, "TCPIPv4Transport");
    fTcp->SetCommandHandler(fSecured.get());
    fPipe = zbPipeTest::NewPipeTransport(zbtmListen, "NamedPipeTransport", nullptr);
    fPipe->SetCommandHandler(fSecured.get());
    fServer = NewReplayTcp(zbtmListen, fDirectPort, "DirectTransport");
    fServer->SetCommandHandler(Handler());
    // The order of this list is the order of starting: the tunnel runs before the listeners that
    // feed it.
    for (TzbStateComponent* c :
         std::initializer_list<TzbStateComponent*>{fTunnel.get(), fTcp.get(), fPipe.get(), fServer.get()}) {
      c->SetActive(true);
      ASSERT_EQ(c->State(), zbsStarted) << c->Name();
    }
  }
  void TearDown() override {
    // The listeners go first, as they point to fSecured, and fSecured goes before fTunnel, to
    // which it points. In the opposite order a request still arriving could reach a destroyed
    // object.
    fTcp.reset();
    fPipe.reset();
    fSecured.reset();
    fTunnel.reset();
    // The check covers a SetUp that ended before there was an engine.
    if (fEngine) fEngine->SetSqlEngine(nullptr);  // it goes before the engine
    TCommandEngineTest::TearDown();
  }

  // Table aName: S, A, B, the BLOB field Data, index ByA on A; rows with A
  // and B 0 to kRows - 1. aLayout gets the record and key forms.
  void MakeReplayTable(const std::string& aName, TLayout& aLayout) {
    TzbDataDictionary dict;
    TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
    fields->AddField("S", "", zbtNullString, 8, 0, false);
    fields->AddField("A", "", zbtInt32, 0, 0, false);
    fields->AddField("B", "", zbtInt32, 0, 0, false);
    fields->AddField("Data", "", zbtBlob, 0, 0, false);
    if (!dict.BlobDescriptor()) dict.AddBlobDescriptor();
    // The cast holds because AddIndex is asked for this very key class. The index needs its key
    // field before the table is built from the dictionary below.
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        dict.EnsureIndicesDescriptor()
            ->AddIndex("ByA", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    key->Add("A");
    ASSERT_EQ(fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent), 0u)
        << zbCursorTest::LastConvertedText();
    TzbServerTableCursor* cursor = nullptr;
    ASSERT_EQ(OpenCursor(cursor, aName), 0u);
    fKeep.push_back(cursor);  // keeps the table object alive
    TzbServerBaseTable* table = cursor->Table();
    std::vector<zbCursorTest::TRow> rows;
    // As 7 and 20 have no common factor, A takes each value from 0 to 19 once, in another order
    // than B. Row 3 gets A = 21 % 20 = 1, and the key A = 5 belongs to row 15, since 105 % 20 = 5.
    // Changing kRows to a multiple of 7 would create duplicates in A.
    for (int32_t i = 0; i < kRows; ++i) rows.push_back({"r" + std::to_string(i), (i * 7) % kRows, i});
    Fill(table, rows);
    // The sizes are read from the finished table and narrowed to the 16 bits in which the read
    // requests send them.
    aLayout.RecordSize = static_cast<uint16_t>(table->FieldsDescriptor()->RecordLength());
    uint32_t bmSize = 0;
    ASSERT_EQ(cursor->sbcGetBookmarkSize(bmSize), 0u);
    aLayout.BMSize = static_cast<uint16_t>(bmSize);
    aLayout.Record = Record(table, {"new", 1000, 1000});
    aLayout.Key = KeyOf(table, 1, {std::nullopt, 5, std::nullopt});  // index 0 is the physical order
  }

  // Run 0 connects directly, run 1 through the tunnel over TCP and run 2 through the tunnel over
  // the pipe, in the order of kRunNames. The run number also makes the transport names differ.
  std::unique_ptr<TEngineClient> Client(int aRun) {
    const std::string name = "Run" + std::to_string(aRun);
    if (aRun == 0) return std::make_unique<TEngineClient>(NewReplayTcp(zbtmSend, fDirectPort, name + "Tcp"), name);
    std::unique_ptr<TzbBasePooledTransport> inner;
    if (aRun == 2)
      inner = zbPipeTest::NewPipeTransport(zbtmSend, name + "Pipe", nullptr);
    else
      inner = NewReplayTcp(zbtmSend, fTunnelPort, name + "Tcp");
    auto tunnel = NewReplayTunnel(zbtmSend, name + "Tunnel");
    // The tunnel takes a plain pointer, so this must come before inner is moved away, when get()
    // would return null. Moving the owner does not move the transport itself, so the pointer stays
    // valid while the client holds both.
    tunnel->SetTransport(inner.get());
    return std::make_unique<TEngineClient>(std::move(tunnel), std::move(inner), name);
  }

  TFakeSqlEngine fSql;
  zbPipeTest::TRuntimeFolder fFolder;
  // Two ports, because the direct and the tunnelled listener are active at the same time. They are
  // chosen when the fixture is constructed, so SetUp and Client use the same numbers.
  uint16_t fTunnelPort = FreePort();
  uint16_t fDirectPort = FreePort();
  std::unique_ptr<TzbBlowfishRC4SecuredTransport> fTunnel;
  std::unique_ptr<TzbSecuredCommandHandler> fSecured;
  std::unique_ptr<TzbWinsockTransport> fTcp;
  std::unique_ptr<TzbNamedPipeTransport> fPipe;
};

TEST_F(SecuredTunnelReplay, TunnelledSessionsAnswerTheScriptExactlyAsADirectOne) {
  static const char* const kRunNames[] = {"direct over TCP", "tunnelled over TCP", "tunnelled over a pipe"};
  constexpr int kRuns = 3;
  TLayout layouts[kRuns];
  // All tables are built before the first session starts. The script asks for the table list, and
  // a table added between two runs would make that answer differ for a reason unrelated to the
  // tunnel.
  for (int run = 0; run < kRuns; ++run) {
    MakeReplayTable("Run" + std::to_string(run), layouts[run]);
    ASSERT_FALSE(HasFatalFailure());
  }
  std::vector<TAnswer> answers[kRuns];
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(kRunNames[run]);
    const std::vector<TStep> script = Script(fTemp.Path(), layouts[run]);
    auto client = Client(run);
    ASSERT_EQ(client->LogOn("alice"), 0u);
    TRun state;
    // Must be the name under which MakeReplayTable built the table of this run.
    state.Table = "Run" + std::to_string(run);
    for (const TStep& step : script) {
      SCOPED_TRACE(step.What);
      // The body is built only now, so it sees what the captures of all earlier steps have stored.
      const auto reply = client->Request(step.MsgID, step.Body(state));
      TAnswer answer{reply.MsgID, reply.ErrorCode, reply.Data};
      // An answer with an error code need not have the layout the capture expects. It is recorded
      // unmasked, and the slot keeps its former value.
      if (step.Capture && answer.ErrorCode == 0) step.Capture(state, answer.Data);
      // A failed ASSERT inside a capture leaves only the capture. This line ends the whole test,
      // since further steps would be sent with an id that was never learnt.
      ASSERT_FALSE(HasFatalFailure());
      if (run == 0) {
        // An EXPECT, so a wrong code does not stop the script and later steps are still reported.
        EXPECT_EQ(answer.ErrorCode, step.DirectCode) << zbCursorTest::LastConvertedText();
      }
      answers[run].push_back(std::move(answer));
    }
  }
  // The comparison below indexes the answers of all runs by step, so their counts must agree
  // first.
  ASSERT_EQ(answers[1].size(), answers[0].size());
  ASSERT_EQ(answers[2].size(), answers[0].size());
  // Needed for the step names in the messages. The layout changes the bodies but neither the names
  // nor their number, so that of run 0 serves for all.
  const std::vector<TStep> script = Script(fTemp.Path(), layouts[0]);
  for (int run = 1; run < kRuns; ++run)
    for (size_t i = 0; i < script.size(); ++i) {
      const TAnswer& direct = answers[0][i];
      const TAnswer& tunnelled = answers[run][i];
      EXPECT_EQ(tunnelled.MsgID, direct.MsgID) << kRunNames[run] << ": " << script[i].What;
      EXPECT_EQ(tunnelled.ErrorCode, direct.ErrorCode) << kRunNames[run] << ": " << script[i].What;
      EXPECT_EQ(tunnelled.Data, direct.Data) << kRunNames[run] << ": " << script[i].What;
    }
}

}  // namespace
