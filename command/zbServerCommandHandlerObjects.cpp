// Option, time-out and close requests of the server command handler for the
// session, databases, statements, tasks and transaction contexts. One family:
// for each kind the same handler shape repeats with the kind's ids, its
// lookup class and its log label. The cursor's own requests of this shape
// live with the other cursor requests.

#include <cstdint>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"

namespace {

enum TObjectKind : uint8_t { okSession, okDatabase, okStatement, okTask, okTransContext };
enum TOptionOperation : uint8_t { ooClear, ooSet, ooGet, ooGetEffective, ooList, ooListEffective };

constexpr size_t kIDSize = 4;
constexpr size_t kTimeoutSize = 4;

// The kind's log label of its object field (none for the session).
const char* KindLabel(uint8_t aKind) {
  switch (aKind) {
    case okDatabase: return "DBaseID";
    case okStatement: return "StmtID";
    case okTask: return "TaskID";
    case okTransContext: return "TransCtx";
    default: return nullptr;
  }
}

const TMetaClass* KindClass(uint8_t aKind) {
  switch (aKind) {
    case okDatabase: return TzbAbstractDatabase::StaticClass();
    case okStatement: return TzbAbstractStatement::StaticClass();
    case okTask: return TzbAbstractTaskInfo::StaticClass();
    case okTransContext: return TzbAbstractTransContext::StaticClass();
    default: return TzbAbstractSession::StaticClass();
  }
}

// The addressed object of the caller's session, held while the request runs:
// the session itself, or an object of the kind's class.
struct TObjectLookup {
  TzbServerObjectRef<TzbAbstractSession> Session;
  TzbServerObjectHold Object;

  uint32_t Find(const TzbDataMessage& aMsg, uint8_t aKind, uint32_t aID) {
    if (aKind == okSession) return TzbAbstractSession::LookupByID(aMsg.dmSessionID, Session);
    return TzbAbstractServerObject::LookupByID(KindClass(aKind), aMsg.dmSessionID, aID, Object);
  }
  TzbAbstractServerObject* Get() const { return Session ? Session.Get() : Object.Get(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Options

void TzbServerCommandHandler::schObjectOption(TzbDataMessage& aMsg, uint8_t aKind, uint8_t aOperation) {
  const bool withName = aOperation != ooList && aOperation != ooListEffective;
  uint32_t objectID = 0;
  std::string name, value;
  // The session's list requests have no body at all.
  if (aKind != okSession || withName) {
    TzbRequestReader reader(aMsg);
    if (aKind != okSession) objectID = static_cast<uint32_t>(reader.ReadInteger());
    if (withName) name = reader.ReadString();
    if (aOperation == ooSet) value = reader.ReadString();
  }
  if (schLogging()) {
    std::vector<std::string> lines;
    if (const char* label = KindLabel(aKind)) lines.push_back(schLogHex(label, objectID));
    if (withName) lines.push_back(schLogLine("Name", name));
    if (aOperation == ooSet) lines.push_back(schLogLine("Value", value));
    schLogRequest(aMsg, lines);
  }
  TObjectLookup lookup;
  TStringList list;
  uint32_t code = lookup.Find(aMsg, aKind, objectID);
  if (code == 0) {
    // Every kind of this family carries options.
    auto* object = static_cast<TzbExtendableServerObject*>(lookup.Get());
    switch (aOperation) {
      case ooClear: code = object->OptionClear(name); break;
      case ooSet: code = object->OptionSet(name, value); break;
      case ooGet: code = object->OptionGet(name, value); break;
      case ooGetEffective: code = object->OptionGetEffective(name, value); break;
      case ooList: code = object->OptionList(list); break;
      default: code = object->OptionListEffective(list); break;
    }
  }
  // The values read are never logged.
  schLogResult(code);
  TzbMemoryStream reply;
  if (code == 0 && aOperation != ooClear && aOperation != ooSet) {
    TzbWriter writer(reply);
    if (withName)
      writer.WriteString(value);
    else
      writer.WriteAnsiStrings(list);
    writer.FlushBuffer();
  }
  schReply(aMsg, code, reply);
}

void TzbServerCommandHandler::nmSessionOptionClear(TzbDataMessage& aMsg) { schObjectOption(aMsg, okSession, ooClear); }
void TzbServerCommandHandler::nmSessionOptionSet(TzbDataMessage& aMsg) { schObjectOption(aMsg, okSession, ooSet); }
void TzbServerCommandHandler::nmSessionOptionGet(TzbDataMessage& aMsg) { schObjectOption(aMsg, okSession, ooGet); }
void TzbServerCommandHandler::nmSessionOptionGetEffective(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okSession, ooGetEffective);
}
void TzbServerCommandHandler::nmSessionOptionList(TzbDataMessage& aMsg) { schObjectOption(aMsg, okSession, ooList); }
void TzbServerCommandHandler::nmSessionOptionListEffective(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okSession, ooListEffective);
}

void TzbServerCommandHandler::nmDatabaseOptionClear(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okDatabase, ooClear);
}
void TzbServerCommandHandler::nmDatabaseOptionSet(TzbDataMessage& aMsg) { schObjectOption(aMsg, okDatabase, ooSet); }
void TzbServerCommandHandler::nmDatabaseOptionGet(TzbDataMessage& aMsg) { schObjectOption(aMsg, okDatabase, ooGet); }
void TzbServerCommandHandler::nmDatabaseOptionGetEffective(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okDatabase, ooGetEffective);
}
void TzbServerCommandHandler::nmDatabaseOptionList(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okDatabase, ooList);
}
void TzbServerCommandHandler::nmDatabaseOptionListEffective(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okDatabase, ooListEffective);
}

void TzbServerCommandHandler::nmStatementOptionClear(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okStatement, ooClear);
}
void TzbServerCommandHandler::nmStatementOptionSet(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okStatement, ooSet);
}
void TzbServerCommandHandler::nmStatementOptionGet(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okStatement, ooGet);
}
void TzbServerCommandHandler::nmStatementOptionGetEffective(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okStatement, ooGetEffective);
}
void TzbServerCommandHandler::nmStatementOptionList(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okStatement, ooList);
}
void TzbServerCommandHandler::nmStatementOptionListEffective(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okStatement, ooListEffective);
}

void TzbServerCommandHandler::nmTaskOptionClear(TzbDataMessage& aMsg) { schObjectOption(aMsg, okTask, ooClear); }
void TzbServerCommandHandler::nmTaskOptionSet(TzbDataMessage& aMsg) { schObjectOption(aMsg, okTask, ooSet); }
void TzbServerCommandHandler::nmTaskOptionGet(TzbDataMessage& aMsg) { schObjectOption(aMsg, okTask, ooGet); }
void TzbServerCommandHandler::nmTaskOptionGetEffective(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okTask, ooGetEffective);
}
void TzbServerCommandHandler::nmTaskOptionList(TzbDataMessage& aMsg) { schObjectOption(aMsg, okTask, ooList); }
void TzbServerCommandHandler::nmTaskOptionListEffective(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okTask, ooListEffective);
}

void TzbServerCommandHandler::nmTransContextOptionClear(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okTransContext, ooClear);
}
void TzbServerCommandHandler::nmTransContextOptionSet(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okTransContext, ooSet);
}
void TzbServerCommandHandler::nmTransContextOptionGet(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okTransContext, ooGet);
}
void TzbServerCommandHandler::nmTransContextOptionGetEffective(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okTransContext, ooGetEffective);
}
void TzbServerCommandHandler::nmTransContextOptionList(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okTransContext, ooList);
}
void TzbServerCommandHandler::nmTransContextOptionListEffective(TzbDataMessage& aMsg) {
  schObjectOption(aMsg, okTransContext, ooListEffective);
}

// ---------------------------------------------------------------------------
// Time-outs

void TzbServerCommandHandler::schObjectTimeout(TzbDataMessage& aMsg, uint8_t aKind) {
  // The session's record is the time-out alone; the others name their object first.
  const size_t idSize = aKind == okSession ? 0 : kIDSize;
  if (!schCheckFixedSize(aMsg, idSize + kTimeoutSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t objectID = idSize ? rec.U32(0) : 0;
  const uint32_t timeout = rec.U32(idSize);
  if (schLogging()) {
    std::vector<std::string> lines;
    if (const char* label = KindLabel(aKind)) lines.push_back(schLogHex(label, objectID));
    lines.push_back(schLogInt("Timeout", timeout));
    schLogRequest(aMsg, lines);
  }
  TObjectLookup lookup;
  // The setter answers nothing: the code is the lookup's.
  const uint32_t code = lookup.Find(aMsg, aKind, objectID);
  if (code == 0) static_cast<TzbAbstractTimeoutObject*>(lookup.Get())->SetTimeout(timeout);
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmSessionSetTimeout(TzbDataMessage& aMsg) { schObjectTimeout(aMsg, okSession); }
void TzbServerCommandHandler::nmDatabaseSetTimeout(TzbDataMessage& aMsg) { schObjectTimeout(aMsg, okDatabase); }
void TzbServerCommandHandler::nmStatementSetTimeout(TzbDataMessage& aMsg) { schObjectTimeout(aMsg, okStatement); }
void TzbServerCommandHandler::nmTransContextSetTimeout(TzbDataMessage& aMsg) {
  schObjectTimeout(aMsg, okTransContext);
}

// ---------------------------------------------------------------------------
// Close

void TzbServerCommandHandler::schObjectClose(TzbDataMessage& aMsg, uint8_t aKind) {
  if (!schCheckFixedSize(aMsg, kIDSize)) return;
  const uint32_t objectID = TzbFixedRecord(aMsg).U32(0);
  if (schLogging()) schLogRequest(aMsg, {schLogHex(KindLabel(aKind), objectID)});
  TObjectLookup lookup;
  uint32_t code = lookup.Find(aMsg, aKind, objectID);
  // The object is freed with what it owns; the hold then only lets go.
  if (code == 0) code = lookup.Get()->Close();
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmDatabaseClose(TzbDataMessage& aMsg) { schObjectClose(aMsg, okDatabase); }
void TzbServerCommandHandler::nmDatabaseCloseV1(TzbDataMessage& aMsg) { schObjectClose(aMsg, okDatabase); }
void TzbServerCommandHandler::nmStatementClose(TzbDataMessage& aMsg) { schObjectClose(aMsg, okStatement); }
void TzbServerCommandHandler::nmTaskClose(TzbDataMessage& aMsg) { schObjectClose(aMsg, okTask); }
void TzbServerCommandHandler::nmTransContextClose(TzbDataMessage& aMsg) { schObjectClose(aMsg, okTransContext); }
