#pragma once
// The entry point through which the fuzzer and the seeded test run feed
// bytes to the command handler's request readers: the first byte picks a
// request id among those with a method, the second how a valid object id is
// put in front (none, over the first four bytes of a fixed record, or as the
// first value of a stream; the caller's own objects or another session's),
// the rest is the body, in which, when bit 3 of the second byte is set, the
// placeholders "CUR#" and "DBS#" become the ids of the cursor and the
// database, for the requests that name a second object (514, 540, 770,
// 899, 2306). Every request runs against a session of the fake
// engine with a database whose table operations succeed (those that run as
// tasks make one), a cursor on a small table that counts as a task too, a
// statement, a transaction context and a task, with logging on, so the log
// lines and the replies are built from hostile input too. None may crash,
// read outside the body, leave a request unanswered or answer it twice, or
// answer more than the transport's largest message.
//
// The fake's tasks ignore cancelling, and a session that fails for good
// waits seconds for its tasks to end: the entry frees them first.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "platform/zbStringList.h"
#include "tests/command/zbCommandTestHarness.h"

namespace zbCommandFuzz {

// The placeholders as the little-endian 32-bit values a request carries.
inline constexpr uint32_t kCursorPlaceholder = 0x23525543;    // "CUR#"
inline constexpr uint32_t kDatabasePlaceholder = 0x23534244;  // "DBS#"

inline void ReplacePlaceholder(std::vector<uint8_t>& aBody, uint32_t aPlaceholder, uint32_t aID) {
  for (size_t at = 0; at + 4 <= aBody.size(); ++at)
    if (std::memcmp(aBody.data() + at, &aPlaceholder, 4) == 0) std::memcpy(aBody.data() + at, &aID, 4);
}

// Small, so that a reply size that was not held to it shows at once.
inline constexpr uint64_t kFuzzMaxMessageSize = 1 << 20;

[[noreturn]] inline void Fail(const char* aWhat, TzbMsgID aMsgID) {
  std::fprintf(stderr, "fuzz entry check failed for request %u: %s\n", static_cast<unsigned>(aMsgID), aWhat);
  std::abort();
}

// A database whose table operations succeed, so that the replies they build
// are reached as well; the long ones answer a new task of the session.
class TFuzzDatabase : public zbCommandFake::TFakeDatabase {
  ZB_CLASS(TFuzzDatabase, zbCommandFake::TFakeDatabase)

 public:
  TFuzzDatabase(TzbAbstractSession* aSession, TzbAbstractTransContext* aContext, zbCommandFake::TCallList& aCalls,
                TzbDataDictionary* aDictionary)
      : TFakeDatabase(aSession, aContext, aCalls), fDictionary(aDictionary) {}

  uint32_t TableBuild(bool, const std::string&, const std::string&, TzbDataDictionary*, TzbTableScope,
                      bool) override {
    return 0;
  }
  uint32_t TablePack(const std::string&, const std::string&, TzbAbstractTaskInfo*& aTask) override {
    return NewTask(aTask);
  }
  uint32_t TableBackup(const std::string&, const std::string&, TzbAbstractDatabase*,
                       TzbAbstractTaskInfo*& aTask) override {
    return NewTask(aTask);
  }
  uint32_t TableRebuildIndex(const std::string&, const std::string&, const std::string&, int32_t,
                             TzbAbstractTaskInfo*& aTask) override {
    return NewTask(aTask);
  }
  uint32_t TableRestructure(const std::string&, const std::string&, TzbDataDictionary*, TzbBaseTableMapperDescriptor*,
                            bool, TzbAbstractTaskInfo*& aTask) override {
    return NewTask(aTask);
  }
  uint32_t TableAddIndex(const std::string&, const std::string&, TzbIndexDescriptor*, bool) override { return 0; }
  uint32_t TableDropIndex(const std::string&, const std::string&, const std::string&, int32_t) override { return 0; }
  uint32_t TableRename(const std::string&, const std::string&, const std::string&) override { return 0; }
  uint32_t TableRecover(const std::string&, const std::string&, TzbAbstractTaskInfo*& aTask) override {
    return NewTask(aTask);
  }
  uint32_t TableVerifyChecksum(const std::string&, const std::string&, bool, bool,
                               TzbAbstractTaskInfo*& aTask) override {
    return NewTask(aTask);
  }
  uint32_t TableDelete(const std::string&, const std::string&) override { return 0; }
  uint32_t TableEmpty(const std::string&, const std::string&) override { return 0; }
  uint32_t TableChangePassword(const std::string&, const std::string&, const std::string&) override { return 0; }
  uint32_t TableExists(const std::string&, const std::string&, bool& aExists, bool) override {
    aExists = true;
    return 0;
  }
  uint32_t TableGetDictionary(const std::string&, const std::string&, TzbDataDictionary* aDictionary) override {
    if (aDictionary) aDictionary->Assign(fDictionary);
    return 0;
  }
  uint32_t TableGetList(TStringList& aList) override {
    aList.Add("Orders");
    aList.Add("Customers");
    return 0;
  }
  uint32_t TableAutoIncGet(const std::string&, const std::string&, uint32_t& aValue) override {
    aValue = 0x80000001u;
    return 0;
  }

 private:
  uint32_t NewTask(TzbAbstractTaskInfo*& aTask) {
    aTask = static_cast<zbCommandFake::TFakeSession*>(Session())->NewTask();
    return 0;
  }
  TzbDataDictionary* fDictionary;
};

struct TWorld {
  zbCommandFake::TCommandHarness H;
  TzbDataDictionary Dictionary;
  std::vector<TzbMsgID> IDs = TzbServerCommandHandler::MessageIDs();
  // The objects requests address; made anew after a request that may have
  // ended one of them, and every 64 requests, as creating and freeing them
  // costs more than most requests.
  zbCommandFake::TFakeSession* Session = nullptr;
  zbCommandFake::TFakeSession* Other = nullptr;
  zbCommandFake::TFakeDatabase* Database = nullptr;
  zbCommandFake::TFakeCursor* Cursor = nullptr;
  zbCommandFake::TFakeCursor* Foreign = nullptr;
  TzbAbstractServerObject* Statement = nullptr;
  TzbAbstractServerObject* Context = nullptr;
  TzbAbstractServerObject* Task = nullptr;
  int Uses = 0;

  TWorld() {
    H.Transport->MaxMessage = kFuzzMaxMessageSize;
    H.SetLogging(true);
    TzbFieldsDescriptor* fields = Dictionary.FieldsDescriptor();
    fields->AddField("ID", "", zbtInt32, 0, 0, true);
    fields->AddField("Name", "", zbtShortString, 20, 0, false);
    fields->AddField("Memo", "", zbtBlobMemo, 0, 0, false);
    // Ids without a method go to the plugins: a few of them too.
    IDs.push_back(255);
    IDs.push_back(1010);
    IDs.push_back(4609);
  }

  // Frees the tasks of both sessions: the fake's never end by themselves.
  void FreeTasks() {
    for (TzbAbstractSession* session : {static_cast<TzbAbstractSession*>(Session), static_cast<TzbAbstractSession*>(Other)}) {
      std::vector<TzbAbstractTaskInfo*> tasks;
      session->ForEachTaskInfo([&](TzbAbstractTaskInfo* aTask) { tasks.push_back(aTask); });
      for (TzbAbstractTaskInfo* task : tasks) TzbAbstractServerObject::FreeObject(task);
    }
    Task = nullptr;
  }

  void Free() {
    if (!Session) return;
    FreeTasks();
    // Whatever else the requests left open goes with the sessions.
    TzbAbstractServerObject::FreeObject(Session);
    TzbAbstractServerObject::FreeObject(Other);
    Session = nullptr;
  }

  void Ensure() {
    if (Session && ++Uses < 64) return;
    Free();
    Uses = 0;
    Session = H.Engine->Open();
    Other = H.Engine->Open("mallory");
    Database = zbCreateServerObject<TFuzzDatabase>(Session, Session->NewTransContext(), H.Engine->Calls, &Dictionary);
    Cursor = Database->NewCursor();
    Cursor->Dictionary = &Dictionary;
    Cursor->IdxMakeTask = true;
    Statement = Database->NewStatement();
    Context = Session->NewTransContext();
    Task = Session->NewTask();
    Foreign = Other->NewDatabase()->NewCursor();
  }
};

inline TWorld& World() {
  static TWorld* world = new TWorld();  // lives to the end of the process
  return *world;
}

// The family of the objects a request addresses, from its id: session 1,
// database 2 (also the table requests of 0x7xx and the old close 8703),
// cursor 3 and 8, statement 4, task 5, transaction context 9.
inline TzbAbstractServerObject* Addressed(TWorld& aWorld, TzbMsgID aMsgID) {
  switch (aMsgID == 8703 ? 2 : aMsgID >> 8) {
    case 2:
    case 7: return aWorld.Database;
    case 3:
    case 8: return aWorld.Cursor;
    case 4: return aWorld.Statement;
    case 5: return aWorld.Task;
    case 9: return aWorld.Context;
    default: return aWorld.Session;
  }
}

// Runs one request and answers its reply (none for an input too short).
inline zbCommandFake::TReply Request(const uint8_t* aData, size_t aSize) {
  if (aSize < 2) return {};
  TWorld& world = World();
  world.Ensure();
  const TzbMsgID msgID = world.IDs[aData[0] % world.IDs.size()];
  const uint8_t mode = aData[1];
  std::vector<uint8_t> body(aData + 2, aData + aSize);

  // The object the request's family addresses.
  TzbAbstractServerObject* target = (mode & 4) == 0 ? Addressed(world, msgID) : world.Foreign;
  // The task may have been closed by an earlier request.
  if (!target) target = world.Session;
  const auto id = static_cast<uint32_t>(target->RemoteID());
  switch (mode & 3) {
    case 1:  // over the first four bytes of a fixed record
      if (body.size() < 4) body.resize(4);
      std::memcpy(body.data(), &id, 4);
      break;
    case 2: {  // as the first value of a stream
      std::vector<uint8_t> prefix = zbCommandFake::TValues().Integer(static_cast<int32_t>(id)).Get();
      body.insert(body.begin(), prefix.begin(), prefix.end());
      break;
    }
    default:
      break;
  }

  if (mode & 8) {
    ReplacePlaceholder(body, kCursorPlaceholder, static_cast<uint32_t>(world.Cursor->RemoteID()));
    ReplacePlaceholder(body, kDatabasePlaceholder, static_cast<uint32_t>(world.Database->RemoteID()));
  }
  // A session failing for good waits for its tasks.
  if (msgID == 497 || msgID == 498) world.FreeTasks();
  const auto replies = world.H.Send(world.Session, msgID, body);
  if (replies.size() != 1) Fail("not answered exactly once", msgID);
  if (replies[0].MsgID != msgID && replies[0].MsgID != nmCombinedReply) Fail("answered with another id", msgID);
  if (replies[0].Data.size() > kFuzzMaxMessageSize) Fail("a reply beyond the largest message", msgID);
  if (replies[0].MsgID == nmCombinedReply) {
    // The parts' lengths add up to the data.
    size_t total = 0;
    for (const auto& part : zbCommandFake::SplitCombined(replies[0].Data)) total += static_cast<size_t>(part.Length);
    if (total != replies[0].Data.size()) Fail("combined parts that do not add up", msgID);
  }
  world.H.Log->Clear();
  world.H.Engine->Calls.Clear();
  // Requests that close or fail what others address.
  if (msgID == 497 || msgID == 498 || msgID == 1023 || (msgID & 0xFF) == 0xFF) world.Free();
  return replies[0];
}

}  // namespace zbCommandFuzz
