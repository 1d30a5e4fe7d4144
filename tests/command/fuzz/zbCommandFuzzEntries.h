#pragma once
// The entry point through which the fuzzer and the seeded test run feed
// bytes to the command handler's request readers: the first byte picks a
// request id among those with a method, the second how a valid object id is
// put in front (none, over the first four bytes of a fixed record, or as the
// first value of a stream; the caller's own objects or another session's),
// the rest is the body. Every request runs against a session of the fake
// engine with a database, a cursor on a small table, a statement and a
// transaction context (no task: a session that fails for good waits seconds
// for a task of the fake, which ignores cancelling), with logging on, so the log lines are
// built from hostile input too. None may crash, read outside the body, leave
// a request unanswered or answer it twice, or answer more than the
// transport's largest message.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "tests/command/zbCommandTestHarness.h"

namespace zbCommandFuzz {

// Small, so that a reply size that was not held to it shows at once.
inline constexpr uint64_t kFuzzMaxMessageSize = 1 << 20;

[[noreturn]] inline void Fail(const char* aWhat, TzbMsgID aMsgID) {
  std::fprintf(stderr, "fuzz entry check failed for request %u: %s\n", static_cast<unsigned>(aMsgID), aWhat);
  std::abort();
}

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

  void Free() {
    if (!Session) return;
    // Whatever the requests left open goes with the sessions.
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
    Database = Session->NewDatabase();
    Cursor = Database->NewCursor();
    Cursor->Dictionary = &Dictionary;
    Statement = Database->NewStatement();
    Context = Session->NewTransContext();
    Foreign = Other->NewDatabase()->NewCursor();
  }
};

inline TWorld& World() {
  static TWorld* world = new TWorld();  // lives to the end of the process
  return *world;
}

inline void Request(const uint8_t* aData, size_t aSize) {
  if (aSize < 2) return;
  TWorld& world = World();
  world.Ensure();
  const TzbMsgID msgID = world.IDs[aData[0] % world.IDs.size()];
  const uint8_t mode = aData[1];
  std::vector<uint8_t> body(aData + 2, aData + aSize);

  // The object the request's family addresses.
  TzbAbstractServerObject* target = world.Foreign;
  if ((mode & 4) == 0) {
    const uint32_t family = msgID >> 8;
    target = family == 2 ? static_cast<TzbAbstractServerObject*>(world.Database)
             : family == 3 || family == 8 ? static_cast<TzbAbstractServerObject*>(world.Cursor)
             : family == 4 ? world.Statement
             : family == 9 ? world.Context
                           : world.Session;
  }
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
}

}  // namespace zbCommandFuzz
