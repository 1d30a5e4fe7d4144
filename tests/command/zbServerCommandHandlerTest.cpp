/*
 * Sends raw request messages to the server's command handler and checks the replies, the calls
 * that reach a fake engine and the log entries. A request goes through the harness's transport to
 * the handler, which picks a method by message ID, looks the object up in the caller's session and
 * then calls it; an ID without a method goes to the started plugins and is answered 15522 if none
 * takes it. The fake objects and the test plugin write to one shared call list, which makes the
 * order between them testable. Shared helpers are also called directly through a subclass, and
 * create-instance requests run against a faked remoting layer.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "command/zbRemotingRegistry.h"
#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllPlugin.h"
#include "tests/command/zbCommandTestHarness.h"

using namespace zbCommandFake;

namespace {

// Every id the Parts list for the handler's request families.
const std::vector<TzbMsgID> kListedIDs = {
    // session
    257, 258, 259, 260, 261, 262, 263, 264, 265, 273, 274, 289, 290, 305, 321, 322, 323, 337, 353, 497, 498,
    // database
    550, 561, 562, 593, 594, 595, 609,
    // cursor positioning
    769, 770, 771, 772, 785, 786, 787, 790, 791, 961, 993, 1008, 1023,
    // cursor records
    801, 802, 803, 884, 817, 818, 819, 833, 834, 849, 850, 897, 901, 898, 899, 902, 900,
    // create-instance of the other families
    1249, 1505, 2401,
    // cursor index, key, range and filter
    865, 866, 867, 868, 869, 874, 875, 876, 877, 881, 882, 883, 885, 886, 887, 888,
    // cursor BLOBs and table streams
    913, 914, 915, 916, 917, 918, 919, 920, 922, 929, 930, 931, 932, 933, 934, 935,
    2193, 2194, 2195, 2196, 2197, 2198, 2199, 2202,
    // cursor locks, counts, options and password
    945, 946, 947, 962, 977, 978, 979, 980, 1011, 1012, 1013, 1014, 1015, 1016,
    // statements
    577, 578, 1025, 1026, 1027, 1028,
    // table maintenance, tasks, transactions, object options, time-outs and close
    529, 530, 531, 532, 533, 534, 535, 536, 537, 538, 539, 540, 541, 545, 546, 547, 548, 1810, 1811, 1812, 1814, 1815,
    1816, 1817, 1818, 1825, 1826, 1281, 1282, 1283, 513, 514, 515, 516, 517, 518, 2305, 2306, 2307, 2308, 2309, 2310,
    496, 499, 500, 501, 502, 503, 504, 752, 755, 756, 757, 758, 759, 760, 767, 8703, 1264, 1267, 1268, 1269, 1270,
    1271, 1272, 1279, 1523, 1524, 1525, 1526, 1527, 1528, 1535, 2544, 2547, 2548, 2549, 2550, 2551, 2552, 2559};

// Comparing both lists as sets finds a missing ID as well as an extra one, whatever their order. A
// request added to or taken from the handler therefore needs the same change in kListedIDs.
TEST(CommandDispatch, EveryListedIdHasItsMethodAndNoOtherDoes) {
  std::set<TzbMsgID> listed(kListedIDs.begin(), kListedIDs.end());
  const std::vector<TzbMsgID> ids = TzbServerCommandHandler::MessageIDs();
  EXPECT_EQ(std::set<TzbMsgID>(ids.begin(), ids.end()), listed);
  for (TzbMsgID id : kListedIDs) {
    EXPECT_NE(TzbServerCommandHandler::FindMessageMethod(id), nullptr) << id;
    const char* name = TzbServerCommandHandler::MessageLogName(id);
    ASSERT_NE(name, nullptr) << id;
    // rfind with position 0 matches at the very start alone, so this says that no log name begins
    // with "nm".
    EXPECT_NE(std::string(name).rfind("nm", 0), 0u) << id;
  }
  EXPECT_STREQ(TzbServerCommandHandler::MessageLogName(1023), "CursorClose");
  EXPECT_STREQ(TzbServerCommandHandler::MessageLogName(289), "SessionDatabaseOpen");
  // IDs next to or between the listed ranges, up to the largest 16-bit value, must find no method.
  for (TzbMsgID id : {255u, 256u, 416u, 2560u, 4608u, 5356u, 65535u})
    EXPECT_EQ(TzbServerCommandHandler::FindMessageMethod(id), nullptr) << id;
}

// The empty journal at the end shows that the refusal comes without a call on the session.
TEST(CommandDispatch, AnIdWithoutAMethodThatNoPluginTakesIsAnswered15522) {
  TCommandHarness h;
  TFakeSession* session = h.Engine->Open();
  for (TzbMsgID id : {416u, 2560u, 4608u, 5360u, 12345u}) {
    const auto replies = h.Send(session, id);
    ASSERT_EQ(replies.size(), 1u) << id;
    EXPECT_EQ(replies[0].ErrorCode, zbErr::MessageUnrecognized) << id;
  }
  EXPECT_TRUE(h.Engine->Calls.Empty());
}

// The requests go out without a body, so a method that needs one must still answer, and once,
// rather than stay silent or reply again after an error. All of them run on the same session, so
// no request may keep the next from being answered.
TEST(CommandDispatch, EveryListedIdIsAnsweredOnceWithItsOwnId) {
  TCommandHarness h;
  TFakeSession* session = h.Engine->Open();
  for (TzbMsgID id : kListedIDs) {
    const auto replies = h.Send(session, id);
    ASSERT_EQ(replies.size(), 1u) << id;
    EXPECT_EQ(replies[0].MsgID, id);
  }
}

// The shared helpers, reachable for the tests.
class TProbe : public TzbServerCommandHandler {
 public:
  // The helpers exercised through this class are static or need no engine, hence the null. The
  // using-declarations make them public, so tests reach the handler's real code without building a
  // request for it.
  TProbe() : TzbServerCommandHandler(nullptr) {}
  using TzbServerCommandHandler::schCheckFixedSize;
  using TzbServerCommandHandler::schCheckRecordSize;
  using TzbServerCommandHandler::schCheckReplySize;
  using TzbServerCommandHandler::schLogBookmark;
  using TzbServerCommandHandler::schLogRecord;
  using TzbServerCommandHandler::schLogRequest;
  using TzbServerCommandHandler::schLogResult;
  using TzbServerCommandHandler::schLookup;
  using TzbServerCommandHandler::schReadBlock;
};

struct TProbeHarness : TCommandHarness {
  TProbeHarness() : TCommandHarness(new TProbe()) {}
  // The cast holds because the constructor gave the harness a TProbe; a different handler put into
  // Handler would make it invalid.
  TProbe& Probe() { return static_cast<TProbe&>(*Handler); }
};

// --- Combined replies ----------------------------------------------------------

TEST(CommandCombinedReply, APartIsItsHeaderThenItsDataZeroFilledWithoutData) {
  // Room for three parts of 12 header bytes plus 3, 4 and 0 data bytes, 43 in all. The 0xEE
  // filling would show through wherever a part left a byte unwritten.
  std::vector<uint8_t> buffer(12 + 3 + 12 + 4 + 12, 0xEE);
  const uint8_t record[3] = {1, 2, 3};
  uint8_t* pos = zbWriteSubMessage(buffer.data(), 801, 0, record, 3);
  // The returned pointer is where the next part starts: 12 + 3 = 15, then 15 + 12 + 4 = 31, then
  // 43.
  ASSERT_EQ(pos, buffer.data() + 15);
  pos = zbWriteSubMessage(pos, 785, 9986, nullptr, 4);
  ASSERT_EQ(pos, buffer.data() + 31);
  pos = zbWriteSubMessage(pos, 817, 0, nullptr, 0);
  ASSERT_EQ(pos, buffer.data() + buffer.size());
  // Numbers are little-endian: 801 is 0x0321 and is stored as 21 03, and 9986 is 0x2702, stored as
  // 02 27. The length counts the header too, so the part with three data bytes says 15.
  const std::vector<uint8_t> golden = {
      0x21, 0x03, 0, 0, 15, 0, 0, 0, 0,    0,    0, 0, 1, 2, 3,  // 801, 12 + 3, code 0, the record
      0x11, 0x03, 0, 0, 16, 0, 0, 0, 0x02, 0x27, 0, 0, 0, 0, 0, 0,  // 785, 12 + 4, 9986, zeros
      0x31, 0x03, 0, 0, 12, 0, 0, 0, 0,    0,    0, 0};           // 817, 12, code 0, nothing
  EXPECT_EQ(buffer, golden);
}

TEST(CommandCombinedReply, DataAlreadyInItsPlaceIsLeftAsTheCursorWroteIt) {
  std::vector<uint8_t> buffer(12 + 4, 0);
  const uint8_t image[4] = {9, 8, 7, 6};
  std::memcpy(buffer.data() + 12, image, 4);
  // Source and destination are the same address. The data must neither be zeroed nor moved; just
  // the header in front of it is filled in.
  zbWriteSubMessage(buffer.data(), 802, 0, buffer.data() + 12, 4);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 12, buffer.end()), std::vector<uint8_t>({9, 8, 7, 6}));
  const auto parts = SplitCombined(buffer);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].MsgID, 802u);
  EXPECT_EQ(parts[0].Length, 16);
}

// --- Lookups, fixed records and sizes ---------------------------------------------

TEST(CommandLookup, OnlyALiveObjectOfTheFamilyInTheCallersSessionIsFound) {
  TCommandHarness h;
  TFakeSession* mine = h.Engine->Open("alice");
  TFakeSession* other = h.Engine->Open("bob");
  TFakeDatabase* database = mine->NewDatabase();
  TFakeCursor* cursor = database->NewCursor();
  TFakeCursor* foreign = other->NewDatabase()->NewCursor();
  TFakeCursor* dying = database->NewCursor();
  // The cursor still exists and keeps its ID; the flag alone must hide it from the lookup.
  dying->SetDestroying(true);
  struct TCase {
    const char* What;
    TzbBaseID ID;
    uint32_t Expected;
  };
  const TCase cases[] = {
      {"the session's cursor", cursor->RemoteID(), 0},
      {"a cursor of another session", foreign->RemoteID(), 9990},
      {"a database, not a cursor", database->RemoteID(), 9990},
      {"the session itself", mine->RemoteID(), 9990},
      {"a cursor being destroyed", dying->RemoteID(), 9990},
      {"no object at all", 0x12345678, 9990},
      {"zero", 0, 9990},
  };
  // The session comes from the message and the family from the type of the reference, so this one
  // field is all the lookup needs here.
  TzbDataMessage msg;
  msg.dmSessionID = mine->RemoteID();
  for (const TCase& c : cases) {
    // A new reference for each case, so an object found earlier cannot pass for the result of a
    // later lookup. On 9990 it must stay empty.
    TzbServerObjectRef<TzbAbstractCursor> found;
    EXPECT_EQ(TProbe::schLookup(msg, c.ID, found), c.Expected) << c.What;
    EXPECT_EQ(found.Get() != nullptr, c.Expected == 0) << c.What;
  }
  // Cleared again so that the teardown meets an ordinary cursor.
  dying->SetDestroying(false);
  EXPECT_TRUE(h.Engine->Calls.Empty());
}

TEST(CommandLookup, AShortFixedRecordAnswers9986WithNoData) {
  TCommandHarness h;
  const std::vector<uint8_t> body = {1, 2, 3};
  TzbDataMessage msg;
  msg.dmMsg = 801;
  msg.dmData = const_cast<uint8_t*>(body.data());
  msg.dmDataLen = 3;
  // The check sends its refusal itself and is not told a transport, so the current one must be set
  // first for the reply to arrive in this list.
  h.Transport->btSetCurrentTransport();
  // Exactly the needed size is enough, and a passed check sends nothing, since the request's
  // method still has to answer.
  EXPECT_TRUE(TProbe::schCheckFixedSize(msg, 3));
  EXPECT_TRUE(h.Transport->Replies.empty());
  EXPECT_FALSE(TProbe::schCheckFixedSize(msg, 9));
  ASSERT_EQ(h.Transport->Replies.size(), 1u);
  EXPECT_EQ(h.Transport->Replies[0].MsgID, 801u);
  EXPECT_EQ(h.Transport->Replies[0].ErrorCode, zbErr::InvalidParameter);
  EXPECT_TRUE(h.Transport->Replies[0].Data.empty());
  // The length still says 3 and just one byte is asked for, so it is the null pointer that makes
  // this fail.
  msg.dmData = nullptr;  // no body at all
  EXPECT_FALSE(TProbe::schCheckFixedSize(msg, 1));
}

TEST(CommandLookup, ABlockIsCheckedAgainstTheBytesLeftBeforeItIsAllocated) {
  struct TCase {
    int64_t Stated;
    size_t Sent;
    bool Raises;
  };
  // The stated size is accepted when the stream holds that many bytes. One byte too many, a
  // negative size and a size one above the 32-bit maximum must raise; cut to 32 bits, that last
  // one would turn negative.
  for (const TCase& c : {TCase{4, 4, false}, TCase{0, 0, false}, TCase{5, 4, true}, TCase{-1, 4, true},
                         TCase{int64_t{INT32_MAX} + 1, 4, true}}) {
    std::vector<uint8_t> body = TValues().Block(std::vector<uint8_t>(c.Sent, 7)).Get();
    TzbDataMessage msg;
    // The message points into body without copying it, so body has to live as long as the reader.
    msg.dmData = body.data();
    msg.dmDataLen = static_cast<intptr_t>(body.size());
    TzbDataMessageReader reader(msg);
    if (c.Raises) {
      EXPECT_ANY_THROW(TProbe::schReadBlock(reader, reader.Stream(), c.Stated)) << c.Stated;
    } else {
      // The last argument is a minimum size. Four bytes sent give 7 7 7 7 0 0, and an empty block
      // gives six zeros, so code that reads a fixed-size head from the block stays inside it.
      const std::vector<uint8_t> block = TProbe::schReadBlock(reader, reader.Stream(), c.Stated, 6);
      EXPECT_EQ(block.size(), 6u);  // at least the minimum, zero behind
      EXPECT_EQ(block[0], c.Sent ? 7 : 0);
      EXPECT_EQ(block[5], 0);
    }
  }
}

TEST(CommandLookup, AReplyBeyondTheTransportsLargestMessageIsRefused) {
  TCommandHarness h;
  h.Transport->MaxMessage = 1000;
  h.Transport->btSetCurrentTransport();
  // The limit itself is still allowed. The last size checks that the comparison is made in 64
  // bits: 2 to the power of 40 cut to 32 bits is 0 and would pass.
  EXPECT_EQ(TProbe::schCheckReplySize(1000), 0u);
  EXPECT_EQ(TProbe::schCheckReplySize(1001), zbErr::InvalidParameter);
  EXPECT_EQ(TProbe::schCheckReplySize(uint64_t{1} << 40), zbErr::InvalidParameter);
}

// A table of three fields with a record image of it.
struct TTable {
  // Cursors get a bare pointer to this dictionary, so a test must take it away from the cursor
  // before the table goes.
  TzbDataDictionary Dictionary;
  std::vector<uint8_t> Record;
  TTable() {
    TzbFieldsDescriptor* fields = Dictionary.FieldsDescriptor();
    fields->AddField("ID", "", zbtInt32, 0, 0, true);
    fields->AddField("Note", "", zbtBlobMemo, 0, 0, false);
    fields->AddField("Raw", "", zbtByteArray, 4, 0, false);
    fields->AddField("Gone", "", zbtInt16, 0, 0, false);
    // The record length depends on the fields, so the image is sized after the last AddField. It
    // starts as zeros; then field 0 gets 42 and field 3 is flagged null.
    Record.assign(static_cast<size_t>(fields->RecordLength()), 0);
    const int32_t id = 42;
    fields->SetRecordField(0, Record.data(), &id);
    fields->SetRecordFieldNull(3, Record.data(), true);
  }
};

TEST(CommandLogging, ARecordIsABlockThenOneLinePerField) {
  TProbeHarness h;
  TTable table;
  TFakeCursor* cursor = h.Engine->Open()->NewDatabase()->NewCursor();
  cursor->Dictionary = &table.Dictionary;
  TProbe& probe = h.Probe();
  h.SetLogging(true);
  probe.schLogRecord(cursor, table.Record.data(), table.Record.size());
  const auto entries = h.Log->Get();
  // The block is one entry, and the lines of all four fields together are a second one.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "  Record<block " + std::to_string(table.Record.size()) + " bytes>");
  EXPECT_EQ(entries[1],
            "    Field #0 \"ID\" zbtInt32 [42]\n"
            "    Field #1 \"Note\" zbtBlobMemo [*** BLOB ***]\n"
            "    Field #2 \"Raw\" zbtByteArray [*** BYTES ***]\n"
            "    Field #3 \"Gone\" zbtInt16 [*** NULL ***]");

  // Short of the table's length, or without a cursor: the block alone.
  h.Log->Clear();
  // Decoding fields from a record that is one byte short would read past its end, and without a
  // cursor there is no dictionary to decode with. Each call therefore adds one entry, two
  // together.
  probe.schLogRecord(cursor, table.Record.data(), table.Record.size() - 1);
  probe.schLogRecord(nullptr, table.Record.data(), table.Record.size());
  EXPECT_EQ(h.Log->Get().size(), 2u);
  // The table is declared after the harness and so is destroyed before it; the cursor, which lives
  // on in the engine, must not keep the pointer.
  cursor->Dictionary = nullptr;
}

TEST(CommandLogging, AnEncryptedTablesRecordsAndKeysStayOutOfTheLog) {
  TProbeHarness h;
  TTable table;
  // A named encryption engine is what marks the table as encrypted for the log.
  table.Dictionary.EncryptionEngine = "Blowfish";
  TFakeCursor* cursor = h.Engine->Open()->NewDatabase()->NewCursor();
  cursor->Dictionary = &table.Dictionary;
  TProbe& probe = h.Probe();
  h.SetLogging(true);
  probe.schLogRecord(cursor, table.Record.data(), table.Record.size());
  // 24 bytes of fixed fields and a key of 4 bytes behind them.
  std::vector<uint8_t> bookmark(28, 0);
  bookmark[9] = 1;   // key valid
  bookmark[20] = 4;  // key length
  std::memcpy(bookmark.data() + 24, "ABCD", 4);
  probe.schLogBookmark(cursor, bookmark.data(), bookmark.size());
  const auto entries = h.Log->Get();
  // The record gives one entry and the bookmark two, its block and its fields. The key's own block
  // would be a fourth.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], "  Record    [*** ENCRYPTED ***]");
  EXPECT_EQ(entries[1], "  Bookmark<block 28 bytes>");
  // The blank in the search text keeps bmKeyValid and bmKeyLen, which may be shown, from matching.
  EXPECT_EQ(entries[2].find("bmKey "), std::string::npos);
  for (const std::string& entry : entries) EXPECT_EQ(entry.find("ABCD"), std::string::npos);
  cursor->Dictionary = nullptr;
}

TEST(CommandLogging, ABookmarkShowsItsFieldsAndNoMoreKeyThanItHolds) {
  TProbeHarness h;
  TProbe& probe = h.Probe();
  h.SetLogging(true);
  // The fixed fields end at offset 24, so just 2 bytes of key are present. Bytes 10 and 11 stay
  // zero and show up as bmDeleted and bmFill1.
  std::vector<uint8_t> bookmark(26, 0);
  const int32_t hash = -5, indexID = 2, keyLen = 1000;  // claims more key than sent
  // The log shows this number whole and as its two 32-bit halves: 3 * 4294967296 + 7 =
  // 12884901895, written as 3:7.
  const int64_t refNr = (int64_t{3} << 32) | 7;
  std::memcpy(bookmark.data(), &hash, 4);
  std::memcpy(bookmark.data() + 4, &indexID, 4);
  bookmark[8] = 4;  // ippOnKey
  bookmark[9] = 1;
  std::memcpy(bookmark.data() + 12, &refNr, 8);
  std::memcpy(bookmark.data() + 20, &keyLen, 4);
  probe.schLogBookmark(nullptr, bookmark.data(), bookmark.size());
  const auto entries = h.Log->Get();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1],
            "    bmHash    [-5]\n"
            "    bmIndexID [2]\n"
            "    bmPos     [ippOnKey]\n"
            "    bmKeyValid[True]\n"
            "    bmDeleted [False]\n"
            "    bmFill1   [0]\n"
            "    bmRefNr   [12884901895 -> 3:7]\n"
            "    bmKeyLen  [1000]");
  // The key is cut to what was sent: the smaller of the claimed 1000 and 26 - 24 = 2. Trusting the
  // claimed length would read far past the buffer.
  EXPECT_EQ(entries[2], "    bmKey<block 2 bytes>");
}

TEST(CommandLogging, ResultsTakeTheThreadsTextOnlyForTheSameCode) {
  TProbeHarness h;
  TProbe& probe = h.Probe();
  probe.schLogResult(9990);  // logging off: nothing
  EXPECT_TRUE(h.Log->Get().empty());
  h.SetLogging(true);
  // Leaves a detailed text for 10024 on this thread. A result with that code shows it; 9990 does
  // not match and falls back to the general text, so a stale message is not attached to a
  // different error.
  EzbBaseException::SetLastConvertedException(10024, "Table \"x\" does not exist");
  probe.schLogResult(0);
  probe.schLogResult(10024);
  probe.schLogResult(9990);
  TzbDataMessage msg;
  msg.dmMsg = 1023;
  msg.dmSessionID = 0xAB12;
  probe.schLogRequest(msg, {"  CursorID  [FF]"});
  // The false drops the session line, and the last argument replaces the title that would
  // otherwise come from the message ID.
  probe.schLogRequest(msg, {"  Timeout   [5]"}, false, "Other");
  // Error codes are logged in hexadecimal: 10024 is $2728 and 9990 is $2706.
  EXPECT_EQ(h.Log->Get(), (std::vector<std::string>{"-OK-", "*ERROR* $2728 [Table \"x\" does not exist]",
                                                     "*ERROR* $2706 [" + zbErrorCodeToText(9990) + "]",
                                                     "CursorClose\n  SessionID [AB12]\n  CursorID  [FF]",
                                                     "Other\n  Timeout   [5]"}));
}

// --- Session callbacks ---------------------------------------------------------

class TPluginHandler : public TzbBasePluginCommandHandler {
  ZB_CLASS(TPluginHandler, TzbBasePluginCommandHandler)

 public:
  // The journal is the engine's own call list, so entries of the plugin and of the engine stand in
  // the order in which they happened.
  TPluginHandler(TzbMsgID aOwnID, TCallList& aJournal)
      : TzbBasePluginCommandHandler(nullptr), OwnID(aOwnID), Journal(aJournal) {
    SetName("Plugin");
  }
  void bpchAddSession(TzbBaseTransport*, const std::string& aUserName, TzbSessionID aSessionID) override {
    Journal.Add("Plugin.AddSession(" + aUserName + "," + std::to_string(aSessionID) + ")");
  }
  void bpchRemoveSession(TzbBaseTransport*, TzbSessionID aSessionID) override {
    Journal.Add("Plugin.RemoveSession(" + std::to_string(aSessionID) + ")");
  }
  void bpchSessionFailed(TzbBaseTransport*, TzbSessionID aSessionID) override {
    Journal.Add("Plugin.SessionFailed(" + std::to_string(aSessionID) + ")");
  }
  void bpchProcess(TzbDataMessage& aMsg, bool& aHandled) override {
    // Leaving aHandled alone tells the handler that this plugin did not take the message.
    if (aMsg.dmMsg != OwnID) return;
    TzbReplyWriter reply(aMsg.dmMsg);
    reply.WriteString("plugin");
    reply.Send();
    // Set once the reply is out; a message nobody marks as handled is answered 15522 by the
    // handler.
    aHandled = true;
  }
  TzbMsgID OwnID;
  TCallList& Journal;
};

struct TWithPlugin : TCommandHarness {
  std::unique_ptr<TPluginHandler> Plugin;
  // Engine belongs to the base class, which is built before Plugin, so its call list already
  // exists here. The plugin is attached to the handler before it is started.
  explicit TWithPlugin(TzbMsgID aOwnID = 4608) : Plugin(new TPluginHandler(aOwnID, Engine->Calls)) {
    Plugin->SetCommandHandler(Handler.get());
    Plugin->SetActive(true);
  }
  // This body runs before the base class takes the rest down, so handler and engine still exist
  // while the plugin stops. The transport goes before the plugin, so no request can arrive for a
  // plugin that is gone.
  ~TWithPlugin() {
    Plugin->SetActive(false);
    Transport.reset();
    Plugin.reset();
  }
};

TEST(CommandSessions, AddSessionOpensASessionAndTellsThePluginsNeverLoggingThePassword) {
  TWithPlugin h;
  h.SetLogging(true);
  // Differs from the client's 42000, so the version handed back below can be told apart from the
  // one sent in.
  h.Engine->SessionServerVersion = 41000;
  TzbSessionID sessionID = 0;
  int32_t serverVersion = 0;
  EXPECT_EQ(h.Handler->bchAddSession(h.Transport.get(), "alice", "s3cr3t", "10.1.2.3", 5000, 42000, sessionID,
                                     serverVersion),
            0u);
  ASSERT_NE(sessionID, 0u);
  EXPECT_EQ(serverVersion, 41000);
  // The engine opens the session first, because the plugin is told the new session's ID.
  EXPECT_EQ(h.Engine->Calls.Get(),
            (std::vector<std::string>{"Engine.SessionOpenEx(alice,10.1.2.3,5000,42000)",
                                      "Plugin.AddSession(alice," + std::to_string(sessionID) + ")"}));
  // The entry has the user, time-out and client version. Neither the password nor the client's
  // address appears in it, and this exact comparison would fail if one were added.
  EXPECT_EQ(h.Log->Get(), (std::vector<std::string>{
                              "AddSession\n  UserID    [alice]\n  Timeout   [5000]\n  ClientVers[42000]", "-OK-"}));
}

TEST(CommandSessions, AFailedOpenAnswersItsCodeAndTellsNoPlugin) {
  TWithPlugin h;
  h.Engine->SessionOpenResult = 10016;
  // Starts non-zero to show that a failed open resets it, so the caller is not left with an ID
  // that looks valid.
  TzbSessionID sessionID = 99;
  int32_t serverVersion = 0;
  EXPECT_EQ(h.Handler->bchAddSession(h.Transport.get(), "alice", "x", "", 0, 41201, sessionID, serverVersion),
            10016u);
  EXPECT_EQ(sessionID, 0u);
  EXPECT_EQ(serverVersion, 41201);
  // The single entry is the attempt to open; a call to the plugin would be a second one.
  EXPECT_EQ(h.Engine->Calls.Get().size(), 1u);
}

TEST(CommandSessions, WithoutAnEngineEveryCallbackAnswers11114) {
  std::unique_ptr<TzbServerCommandHandler> handler(new TzbServerCommandHandler(nullptr));
  TzbSessionID sessionID = 77;
  int32_t serverVersion = 0;
  // The client sends 30000 and still gets 41201 back, so the version reported without an engine
  // does not echo the client's.
  EXPECT_EQ(handler->bchAddSession(nullptr, "alice", "x", "", 0, 30000, sessionID, serverVersion), 11114u);
  EXPECT_EQ(sessionID, 0u);
  EXPECT_EQ(serverVersion, 41201);
  EXPECT_EQ(handler->bchRemoveSession(nullptr, 5), 11114u);
  // Has no result to check; it must simply return without touching the missing engine.
  handler->bchSessionFailed(nullptr, 5);
  EXPECT_EQ(handler->bchGetServerGuid(), TGUID());
  EXPECT_EQ(handler->bchGetServerName(), "");
}

TEST(CommandSessions, RemovingASessionTellsThePluginsFirstThenClosesIt) {
  TWithPlugin h;
  TFakeSession* session = h.Engine->Open();
  const TzbSessionID id = session->RemoteID();
  EXPECT_EQ(h.Handler->bchRemoveSession(h.Transport.get(), id), 0u);
  // The plugins hear of the removal while the session is still open and can be looked up; after
  // the close its ID is no longer valid.
  EXPECT_EQ(h.Engine->Calls.Get(),
            (std::vector<std::string>{"Plugin.RemoveSession(" + std::to_string(id) + ")", "Session.Close"}));
  EXPECT_EQ(h.Engine->SessionCount(), 0);
  EXPECT_EQ(h.Handler->bchRemoveSession(h.Transport.get(), id), 9990u);  // gone
}

TEST(CommandSessions, ABrokenConnectionMarksTheSessionFailedForGood) {
  TWithPlugin h;
  TFakeSession* session = h.Engine->Open();
  const TzbSessionID id = session->RemoteID();
  h.Handler->bchSessionFailed(h.Transport.get(), id);
  EXPECT_EQ(h.Engine->Calls.Get(),
            (std::vector<std::string>{"Plugin.SessionFailed(" + std::to_string(id) + ")", "Session.Failed(True)"}));
  EXPECT_TRUE(session->SimpleLock()->IsFailedPermanent());
  h.Engine->Calls.Clear();
  // An ID that finds no session ends the call early, before plugins are told, so the journal stays
  // empty.
  h.Handler->bchSessionFailed(h.Transport.get(), 0x7777);  // unknown: nothing told
  EXPECT_TRUE(h.Engine->Calls.Empty());
}

TEST(CommandSessions, TheServersGuidAndNameComeFromTheEngine) {
  TCommandHarness h;
  EXPECT_EQ(h.Handler->bchGetServerGuid(), TGUID("{0C0FFEE0-1234-4321-ABCD-00000000CAFE}"));
  EXPECT_EQ(h.Handler->bchGetServerName(), "FakeServer");
}

TEST(CommandSessions, AnEngineThatGoesAwayLeavesTheHandlerInactiveWithoutIt) {
  TCommandHarness h;
  h.Transport->SetActive(false);
  h.Handler->SetActive(true);
  // The engine is destroyed while the handler is started. The handler must notice this, drop its
  // pointer and leave the started state; later calls then answer 11114 instead of using a dead
  // object.
  h.Engine.reset();
  EXPECT_EQ(h.Handler->ServerEngine(), nullptr);
  EXPECT_NE(h.Handler->State(), zbsStarted);
  TzbSessionID sessionID = 0;
  int32_t serverVersion = 0;
  EXPECT_EQ(h.Handler->bchAddSession(nullptr, "a", "b", "", 0, 41201, sessionID, serverVersion), 11114u);
}

TEST(CommandDispatch, AnIdWithoutAMethodGoesToTheStartedPlugins) {
  TWithPlugin h(4608);
  TFakeSession* session = h.Engine->Open();
  const auto replies = h.Send(session, 4608);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].ErrorCode, 0u);
  EXPECT_EQ(TReplyReader(replies[0].Data)->ReadString(), "plugin");
  // The stopped plugin is still attached but is no longer asked, so the same request now ends like
  // one that nobody knows.
  h.Plugin->SetActive(false);
  EXPECT_EQ(h.Send(session, 4608).at(0).ErrorCode, zbErr::MessageUnrecognized);
}

// --- Create-instance requests -----------------------------------------------------

const TGUID kClass("{C1A55000-0000-0000-0000-000000000003}");
const TGUID kIntf("{1F000000-0000-0000-0000-000000000004}");
// Written to the reply by the fake on success alone, which lets a test see whether any data
// followed the result.
const TGUID kExitID("{EE000000-0000-0000-0000-000000000007}");

// Stands for the session's callback on the transport.
class TCallback : public TzbInterfacedObject, public IzbSessionNotifications {
 public:
  // The notifications interface is tried first; other interfaces are left to the base class.
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbSessionNotifications>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // Both base classes bring reference counting, so the calls are forwarded to the one counter that
  // TzbInterfacedObject keeps.
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  TzbNotifierID Add(IzbSessionNotifier*) override { return {}; }
  void Remove(const TzbNotifierID&) override {}
};

// The remoting layer's part, faked: the request opens with a context marker
// the seam reads first; the rest names the instance, which the fake creates
// through the handler's callback; the reply puts the result first.
constexpr int32_t kContextMarker = 0x7C7C;

class TRequest : public TzbCreateInstanceRequest {
 public:
  TRequest(const TzbDataMessage& aMsg, std::vector<std::string>& aSeen) : fReader(aMsg), fSeen(aSeen) {
    // Reads the marker straight away, since it stands first in the body. The object ID and the
    // name are then read in the order they were sent, so the calls on this class must follow that
    // order too.
    fSeen.push_back(fReader.ReadInteger() == kContextMarker ? "context" : "no context");
  }
  int32_t ReadObjectID() override { return fReader.ReadInteger(); }
  HRESULT CreateInstance(const TzbCreateInstanceFor& aCreate, IzbSessionNotifications* aNotifications) override {
    if (!aNotifications) return E_UNEXPECTED;
    const std::string name = fReader.ReadString();
    void* raw = nullptr;
    const HRESULT result = aCreate(name, kClass, kIntf, &raw);
    // The fake has no use for the instance and gives back the reference it received, which would
    // otherwise leak.
    if (raw) static_cast<IInterface*>(raw)->_Release();
    // Goes into the reader's own reply, which is not sent; SendReply copies it behind the result.
    if (result == S_OK) fReader.Reply().WriteGuid(kExitID);
    return result;
  }
  void SendReply(HRESULT aResult) override {
    fSeen.push_back("reply");
    // The result goes before what CreateInstance wrote.
    TzbReplyWriter reply(fReader.MsgID());
    // Tag and raw bytes are written by hand so that the result takes five bytes even for 0, which
    // the status streams write with the 8-bit tag.
    reply.WriteTag(vaInt32);
    reply.Write(&aResult, sizeof aResult);
    TzbMemoryStream& values = fReader.Reply().Stream();
    // Must come before the size is read, as values still held in the writer's buffer would be
    // missing from the stream.
    fReader.Reply().FlushBuffer();
    if (values.Size() > 0) reply.Write(values.Memory(), static_cast<int32_t>(values.Size()));
    reply.Send();
  }

 private:
  TzbRequestReader fReader;
  std::vector<std::string>& fSeen;
};

class TSeam : public TzbCreateInstanceSeam {
 public:
  std::unique_ptr<TzbCreateInstanceRequest> OpenRequest(const TzbDataMessage& aMsg) override {
    return std::make_unique<TRequest>(aMsg, Seen);
  }
  // Requests append to this list by reference, so the seam has to outlive them.
  std::vector<std::string> Seen;
};

struct TRemoting : TCommandHarness {
  TSeam Seam;
  TRemoting() {
    zbSetCreateInstanceSeam(&Seam);
    Transport->SessionCallback = TzbIntf<IInterface>(zbNew<TCallback>());
  }
  // Takes the pointer away before Seam is destroyed, and leaves later tests without a remoting
  // layer, which one of them relies on.
  ~TRemoting() { zbSetCreateInstanceSeam(nullptr); }
};

// Null leaves the object ID out, as for 353, which addresses the session itself. The order of
// marker, ID and name must match the reads in TRequest.
std::vector<uint8_t> CreateRequest(const TzbBaseID* aObjectID) {
  TValues values;
  values.Integer(kContextMarker);
  if (aObjectID) values.Integer(static_cast<int32_t>(*aObjectID));
  values.String("Instance");
  return values.Get();
}

// The result as the reply's first value: the integer tag 4 and four bytes.
std::vector<uint8_t> ResultBytes(uint32_t aResult) {
  // For 0x80004002 this gives 4, 02, 40, 00, 80 on a little-endian machine.
  std::vector<uint8_t> bytes{4, 0, 0, 0, 0};
  std::memcpy(bytes.data() + 1, &aResult, 4);
  return bytes;
}

TEST(CommandCreateInstance, ACursorInstanceIsAnsweredWithTheResultFirstAndErrorCodeZero) {
  TRemoting h;
  TFakeSession* session = h.Engine->Open();
  TFakeCursor* cursor = session->NewDatabase()->NewCursor();
  cursor->CreateInstanceResult = S_OK;
  const TzbBaseID id = cursor->RemoteID();
  const auto replies = h.Send(session, 993, CreateRequest(&id));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].ErrorCode, 0u);
  std::vector<uint8_t> expected = ResultBytes(0);
  TValues exitID;
  exitID.Guid(kExitID);
  const std::vector<uint8_t> tail = exitID.Get();
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(replies[0].Data, expected);
  // "context" comes first because the request has to be opened before the object ID can be read;
  // the reply comes last.
  EXPECT_EQ(h.Seam.Seen, (std::vector<std::string>{"context", "reply"}));
  EXPECT_EQ(h.Engine->Calls.Get(), std::vector<std::string>{"Cursor.CreateInstanceFor(Instance)"});
}

TEST(CommandCreateInstance, EachFailingStepAnswersItsCodeAsTheFirstValue) {
  TRemoting h;
  TFakeSession* session = h.Engine->Open();
  TFakeDatabase* database = session->NewDatabase();
  const TzbBaseID dbID = database->RemoteID();
  const TzbBaseID otherID = h.Engine->Open("bob")->NewDatabase()->RemoteID();
  struct TCase {
    const char* What;
    TzbSessionID Session;
    TzbMsgID Msg;
    std::vector<uint8_t> Body;
    bool Callback;
    uint32_t Expected;
  };
  // The codes are the standard COM results: 0x80070006 for an invalid handle, 0x80004001 for not
  // implemented and 0x80004002 for no such interface. The cases stop at successive steps: session,
  // callback, object, and finally the object's own answer.
  const std::vector<TCase> cases = {
      {"unknown session", 0x4321, 353, CreateRequest(nullptr), true, 0x80070006u},
      {"no session callback", session->RemoteID(), 353, CreateRequest(nullptr), false, 0x80004001u},
      {"database of another session", session->RemoteID(), 609, CreateRequest(&otherID), true, 0x80070006u},
      {"transaction context that is a database", session->RemoteID(), 2401, CreateRequest(&dbID), true,
       0x80070006u},
      {"refused by the object", session->RemoteID(), 353, CreateRequest(nullptr), true, 0x80004002u},
  };
  for (const TCase& c : cases) {
    // Set anew for each case, so the missing callback of one case does not carry over to the next.
    h.Transport->SessionCallback = c.Callback ? TzbIntf<IInterface>(zbNew<TCallback>()) : nullptr;
    const auto replies = h.Send(c.Session, c.Msg, c.Body);
    ASSERT_EQ(replies.size(), 1u) << c.What;
    EXPECT_EQ(replies[0].ErrorCode, 0u) << c.What;
    // Five bytes and nothing more: a failed creation adds no exit ID. The message's own error code
    // stays 0, so a client has to look at the first value.
    EXPECT_EQ(replies[0].Data, ResultBytes(c.Expected)) << c.What;
  }
  // Only the last case reached an object.
  EXPECT_EQ(h.Engine->Calls.Get(), std::vector<std::string>{"Session.CreateInstanceFor(Instance)"});
}

// Uses the plain harness, which installs no seam. The client still gets a result it can decode
// rather than a message error.
TEST(CommandCreateInstance, WithoutARemotingLayerTheAnswerIsNoInterfaceInTheSameForm) {
  TCommandHarness h;
  TFakeSession* session = h.Engine->Open();
  const auto replies = h.Send(session, 353, CreateRequest(nullptr));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].ErrorCode, 0u);
  EXPECT_EQ(replies[0].Data, ResultBytes(0x80004002u));
}

// --- Lookups through the message methods ---------------------------------------

std::string HexID(uint32_t aValue) { return Format("%x", {static_cast<int64_t>(aValue)}); }

TEST(CommandLookup, AnObjectOfAnotherFamilyOrSessionIsAnswered9990AndNeverCalled) {
  TCommandHarness h;
  TFakeSession* session = h.Engine->Open();
  TFakeDatabase* database = session->NewDatabase();
  TFakeCursor* cursor = database->NewCursor();
  TFakeSession* other = h.Engine->Open("bob");
  TFakeDatabase* foreignDb = other->NewDatabase();
  TFakeCursor* foreign = foreignDb->NewCursor();
  // Fixed records take the ID unsigned and value streams take it signed; the casts keep the same
  // 32 bits.
  const auto id = [](TzbAbstractServerObject* aObject) { return static_cast<uint32_t>(aObject->RemoteID()); };
  const auto intID = [&](TzbAbstractServerObject* aObject) { return static_cast<int32_t>(id(aObject)); };
  const std::vector<uint8_t> bm(4, 1);
  struct TCase {
    const char* What;
    TzbMsgID Msg;
    std::vector<uint8_t> Body;
    // A reply of fixed size keeps its size on failure, with zeros for content: 4 bytes for a
    // record number, 8 for the free space, 1 for a comparison.
    size_t ReplySize;  // zero bytes a fixed-size reply keeps
  };
  const std::vector<TCase> cases = {
      {"set to begin on a database", 769, TFixed().U32(id(database)), 0},
      {"set to begin on another session's cursor", 769, TFixed().U32(id(foreign)), 0},
      {"set to cursor from another session", 770, TFixed().U32(id(cursor)).U32(id(foreign)), 0},
      {"record number of a session", 790, TFixed().U32(id(session)).Bool(false), 4},
      {"compare bookmarks of another session's cursor", 786,
       TValues().Integer(intID(foreign)).Integer(4).Block(bm).Block(bm), 1},
      {"set to bookmark on a database", 787, TValues().Integer(intID(database)).Integer(4).Block(bm), 0},
      {"insert into a database", 817,
       TValues().Integer(intID(database)).Integer(0).Integer(4).Block(bm).Integer(0), 0},
      {"auto-increment of a cursor being nothing", 849, TFixed().U32(0x7654321), 4},
      {"changed tables of a cursor", 550, TFixed().U32(id(cursor)), 0},
      {"free space of another session's database", 593, TFixed().U32(id(foreignDb)), 8},
      {"database open on a database as context", 290,
       TValues().String("Path").String("/x").Integer(intID(database)).Integer(2).Integer(1).Integer(1000), 0},
  };
  // Drops whatever the setup may have journaled, so the final check covers the requests alone.
  h.Engine->Calls.Clear();
  for (const TCase& c : cases) {
    const auto replies = h.Send(session, c.Msg, c.Body);
    ASSERT_EQ(replies.size(), 1u) << c.What;
    EXPECT_EQ(replies[0].MsgID, c.Msg) << c.What;
    EXPECT_EQ(replies[0].ErrorCode, 9990u) << c.What;
    EXPECT_EQ(replies[0].Data, std::vector<uint8_t>(c.ReplySize, 0)) << c.What;
  }
  EXPECT_EQ(h.Engine->Calls.Get(), std::vector<std::string>()) << "no call on the fake";
}

TEST(CommandLogging, RequestEntriesHaveTheirTitleSessionLabelsAndResult) {
  TCommandHarness h;
  TFakeSession* session = h.Engine->Open();
  TFakeDatabase* database = session->NewDatabase();
  TFakeCursor* cursor = database->NewCursor();
  h.SetLogging(true);
  const std::string sid = HexID(session->RemoteID());
  struct TCase {
    TzbMsgID Msg;
    std::vector<uint8_t> Body;
    // The entries expected first; later ones are not compared. The last two cases give just the
    // request's entry and leave its result open.
    std::vector<std::string> Entries;
  };
  const std::vector<TCase> cases = {
      {1023, TFixed().U32(0xABCDEF), {"CursorClose\n  SessionID [" + sid + "]\n  CursorID  [ABCDEF]",
                                      "*ERROR* $2706 [Invalid handle to the function.]"}},
      {791,
       TFixed().U32(0x1F).U32(12).Bool(true),
       {"CursorRecNoSet\n  SessionID [" + sid + "]\n  CursorID  [1F]\n  RecNo     [12]",
        "*ERROR* $2706 [Invalid handle to the function.]"}},
      {593, TFixed().U32(0xFACE), {"DatabaseGetFreeSpace\n  SessionID [" + sid + "]\n  DBaseID   [FACE]",
                                   "*ERROR* $2706 [Invalid handle to the function.]"}},
      {258, TFixed().ShortString("Data"), {"SessionAliasDelete\n  SessionID [" + sid + "]\n  Alias     [Data]"}},
      {322, TValues().WideString(u"hush"), {"SessionPasswordRemove\n  SessionID [" + sid + "]"}},
  };
  for (const TCase& c : cases) {
    h.Log->Clear();
    h.Send(session, c.Msg, c.Body);
    const auto entries = h.Log->Get();
    ASSERT_GE(entries.size(), c.Entries.size()) << c.Msg;
    for (size_t i = 0; i < c.Entries.size(); ++i) EXPECT_EQ(entries[i], c.Entries[i]) << c.Msg;
    // Applies to all entries, including those not listed, so the password of the last case must
    // not turn up in a result line either.
    for (const std::string& entry : entries) EXPECT_EQ(entry.find("hush"), std::string::npos);
  }
  // Logging off: no entry at all.
  h.SetLogging(false);
  h.Log->Clear();
  // One request that fails and one for a live cursor, so neither the error path nor the normal one
  // may log.
  h.Send(session, 1023, TFixed().U32(0));
  h.Send(session, 769, TFixed().U32(static_cast<uint32_t>(cursor->RemoteID())));
  EXPECT_TRUE(h.Log->Get().empty());
}

}  // namespace
