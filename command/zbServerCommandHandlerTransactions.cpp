// Transaction requests of the server command handler. A database and a
// transaction context offer the same six operations (a database passes them
// to its context), so each request exists twice: 513-518 name a database,
// 2305-2310 a transaction context.

#include <cstdint>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbFormat.h"

namespace {

// The value picks the case in schTransaction. toStart alone lengthens the request body and
// toGetLevel alone lengthens the reply. Starting with a list of cursors has no value here, because
// its body varies in length and is read by schTransactionStartWith.
enum TTransOperation : uint8_t { toStart, toCommit, toRollback, toCorrupted, toGetLevel };

constexpr size_t kObjectSize = 4;
// Four bytes of object id, then one byte each for the fail-safe flag at offset 4 and the snapshot
// flag at offset 5.
constexpr size_t kStartSize = 6;

const TMetaClass* FamilyClass(bool aContext) {
  return aContext ? TzbAbstractTransContext::StaticClass() : TzbAbstractDatabase::StaticClass();
}

const char* FamilyLabel(bool aContext) { return aContext ? "TransCtx" : "DBaseID"; }

}  // namespace

// Serves the fixed-size requests of both families. aContext only selects the lookup class and the
// log label; the calls after the lookup are the same, since both families are driven through
// TzbBaseTransContext.
void TzbServerCommandHandler::schTransaction(TzbDataMessage& aMsg, bool aContext, uint8_t aOperation) {
  const bool start = aOperation == toStart;
  if (!schCheckFixedSize(aMsg, start ? kStartSize : kObjectSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t objectID = rec.U32(0);
  // Testing start first keeps offsets 4 and 5 from being read for the other operations, whose body
  // ends after the four id bytes.
  const bool failSafe = start && rec.Bool(4);
  const bool snapshot = start && rec.Bool(5);
  if (schLogging()) {
    std::vector<std::string> lines{schLogHex(FamilyLabel(aContext), objectID)};
    if (start) {
      lines.push_back(schLogBool("FailSafe", failSafe));
      lines.push_back(schLogBool("Snapshot", snapshot));
    }
    schLogRequest(aMsg, lines);
  }
  // Declared at function level so that the hold lasts until the reply is sent; the raw context
  // pointer below is taken from it and must not outlive it.
  TzbServerObjectHold object;
  // Zero unless the level was read.
  int32_t level = 0;
  uint32_t code = TzbAbstractServerObject::LookupByID(FamilyClass(aContext), aMsg.dmSessionID, objectID, object);
  if (code == 0) {
    // The cast is unchecked. It relies on the lookup having been given the family's class and on
    // both classes deriving from TzbBaseTransContext.
    auto* context = static_cast<TzbBaseTransContext*>(object.Get());
    switch (aOperation) {
      case toStart: code = context->TransactionStart(failSafe, snapshot); break;
      case toCommit: code = context->TransactionCommit(); break;
      case toRollback: code = context->TransactionRollback(); break;
      case toCorrupted: code = context->TransactionCorrupted(); break;
      // toGetLevel lands here, and so would a newly added operation: give that one its own case.
      default: code = context->TransactionGetLevel(level); break;
    }
  }
  // A call that failed may already have written a level; the client gets 0 with the error code
  // instead.
  if (code != 0) level = 0;
  schLogResult(code);
  // Only the level request has a reply body, and it carries the four bytes on failure too.
  if (aOperation != toGetLevel) {
    schReply(aMsg, code);
    return;
  }
  if (code == 0 && schLogging()) schLogValue(schLogInt("TransLvl", level));
  schReply(aMsg, code, &level, sizeof(level));
}

// Reads the object id, the two flags and a counted list of cursor ids, and resolves every cursor
// before the database or context is looked up. A bad cursor therefore ends the request before a
// transaction is started.
void TzbServerCommandHandler::schTransactionStartWith(TzbDataMessage& aMsg, bool aContext) {
  uint32_t objectID = 0;
  bool failSafe = false, snapshot = false;
  // Keeps the cursors referenced until the reply is sent, because TransactionStartWith receives
  // bare pointers.
  std::vector<TzbServerObjectRef<TzbAbstractCursor>> held;
  uint32_t code = 0;
  {
    TzbRequestReader reader(aMsg);
    objectID = static_cast<uint32_t>(reader.ReadInteger());
    failSafe = reader.ReadBoolean();
    snapshot = reader.ReadBoolean();
    const int32_t count = reader.ReadInteger();
    // Each id takes bytes of the body: a count beyond the bytes left is a
    // lie, refused (9986) before anything is sized by it.
    const int64_t left = int64_t{reader.Stream().Size()} - reader.Position();
    // With 12 bytes left, a count of 13 or of -1 is refused, while 12 passes and at most bounds
    // the reservation below.
    if (count < 0 || count > left) {
      schReply(aMsg, EzbBaseException::zbSetMessage(
                         zbErr::InvalidParameter,
                         Format("A count of %d cursors does not fit the %d bytes left", {int64_t{count}, left})));
      return;
    }
    held.reserve(static_cast<size_t>(count));
    // The first cursor that is not one of the caller's ends the reading.
    for (int32_t i = 0; i < count && code == 0; ++i) {
      const auto cursorID = static_cast<uint32_t>(reader.ReadInteger());
      // The slot is added first so that the lookup fills it in place. After a failed lookup the
      // last slot is left over, but the pointers are then never collected.
      held.emplace_back();
      code = schLookup(aMsg, cursorID, held.back());
    }
  }
  if (code == 0) {
    if (schLogging())
      schLogRequest(aMsg, {schLogHex(FamilyLabel(aContext), objectID), schLogBool("FailSafe", failSafe),
                           schLogBool("Snapshot", snapshot)});
    TzbServerObjectHold object;
    code = TzbAbstractServerObject::LookupByID(FamilyClass(aContext), aMsg.dmSessionID, objectID, object);
    if (code == 0) {
      std::vector<TzbAbstractCursor*> cursors;
      cursors.reserve(held.size());
      // The pointers keep the order in which the client listed the cursors.
      for (const auto& cursor : held) cursors.push_back(cursor.Get());
      code = static_cast<TzbBaseTransContext*>(object.Get())->TransactionStartWith(failSafe, snapshot, cursors);
    }
  }
  schLogResult(code);
  schReply(aMsg, code);
}

// The handlers from here on only fix the family and the operation; false stands for a database.
void TzbServerCommandHandler::nmDatabaseTransactionStart(TzbDataMessage& aMsg) {
  schTransaction(aMsg, false, toStart);
}
void TzbServerCommandHandler::nmDatabaseTransactionStartWith(TzbDataMessage& aMsg) {
  schTransactionStartWith(aMsg, false);
}
void TzbServerCommandHandler::nmDatabaseTransactionCommit(TzbDataMessage& aMsg) {
  schTransaction(aMsg, false, toCommit);
}
void TzbServerCommandHandler::nmDatabaseTransactionRollback(TzbDataMessage& aMsg) {
  schTransaction(aMsg, false, toRollback);
}
void TzbServerCommandHandler::nmDatabaseTransactionCorrupted(TzbDataMessage& aMsg) {
  schTransaction(aMsg, false, toCorrupted);
}
void TzbServerCommandHandler::nmDatabaseTransactionGetLevel(TzbDataMessage& aMsg) {
  schTransaction(aMsg, false, toGetLevel);
}

// From here on true selects the transaction context; the operations match the database handlers
// one for one.
void TzbServerCommandHandler::nmTransContextTransactionStart(TzbDataMessage& aMsg) {
  schTransaction(aMsg, true, toStart);
}
void TzbServerCommandHandler::nmTransContextTransactionStartWith(TzbDataMessage& aMsg) {
  schTransactionStartWith(aMsg, true);
}
void TzbServerCommandHandler::nmTransContextTransactionCommit(TzbDataMessage& aMsg) {
  schTransaction(aMsg, true, toCommit);
}
void TzbServerCommandHandler::nmTransContextTransactionRollback(TzbDataMessage& aMsg) {
  schTransaction(aMsg, true, toRollback);
}
void TzbServerCommandHandler::nmTransContextTransactionCorrupted(TzbDataMessage& aMsg) {
  schTransaction(aMsg, true, toCorrupted);
}
void TzbServerCommandHandler::nmTransContextTransactionGetLevel(TzbDataMessage& aMsg) {
  schTransaction(aMsg, true, toGetLevel);
}
