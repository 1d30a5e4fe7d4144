// The execution context of one run and its execution scopes.
#include <atomic>
#include <cmath>
#include <cstring>

#include "dictionary/zbsdDefaultValueEngine.h"
#include "foundation/zbllList.h"
#include "platform/zbDateTime.h"
#include "platform/zbFormat.h"
#include "platform/zbUnicode.h"
#include "sql/tree/zbsqlBase.h"

namespace {

// Numbers the control states of every context of every thread.
std::atomic<int32_t> gGeneration{0};
// Numbers the contexts, one a run.
std::atomic<int64_t> gExecution{0};
// Hook through which literal default values are evaluated; null until a reader is set. It is
// atomic because it is shared by all contexts, whichever thread they run on.
std::atomic<TzbSqlLiteralValueReader> gLiteralValueReader{nullptr};

constexpr const char* kNoHashJoin = "$SQL$NO_HASH_JOIN";
constexpr const char* kNoMergeJoin = "$SQL$NO_MERGE_JOIN";

// Being noreturn, it lets callers go straight on to use the scope they tested for, with no return
// value for the failed case.
[[noreturn]] void Assertion(const char* aMessage, int aLine) {
  throw EAssertionFailed(Format("%s (zbsqlBase, line %d)", {aMessage, aLine}));
}

std::u16string NewGuidText() {
  uint8_t bytes[16];
  if (!zbCreateRandomGuid(bytes)) throw EzbInternalSQLException("A new GUID could not be made");
  TGUID guid;
  // The 16 bytes fill the four fields in turn, 4 + 2 + 2 + 8. They are copied with memcpy because
  // the byte array has no alignment that would suit the wider integers.
  std::memcpy(&guid.D1, bytes, 4);
  std::memcpy(&guid.D2, bytes + 4, 2);
  std::memcpy(&guid.D3, bytes + 6, 2);
  std::memcpy(guid.D4, bytes + 8, 8);
  return zbUtf8ToUtf16(guid.ToString());
}

}  // namespace

// Hands back the reader that was set before, so a caller can put it back afterwards.
TzbSqlLiteralValueReader zbSqlSetLiteralValueReader(TzbSqlLiteralValueReader aReader) noexcept {
  return gLiteralValueReader.exchange(aReader);
}

// Compares the declaration but not the name, so two parameters of different names can be equal.
// The default expressions are compared as trees and not by pointer.
bool TzbSqlParmDef::Equals(const TzbSqlParmDef& aOther) const {
  return DataType == aOther.DataType && Decimals == aOther.Decimals && Size == aOther.Size &&
         DefaultType == aOther.DefaultType && Mode == aOther.Mode &&
         TzbSqlNode::NodesIdentical(DefaultValue, aOther.DefaultValue);
}

// Gives an internal variable the same kind of definition as a declared one, so that lookup,
// SetValue() and SetToDefault() treat both alike. It starts as Null.
TzbSqlParmDefInternal::TzbSqlParmDefInternal(const std::string& aName) {
  NameStr = aName;
  DataType = zbtInt32;
  Mode = pmInOut;
  DefaultType = dtNull;
}

void TzbSqlExecScope::Continue() {
  if (ScopeType != estLoop) throw EzbInternalSQLException("Continue is not allowed here");
  // Jumps to the end of the loop body, which skips the rest of this pass without marking the loop
  // as broken.
  PC = EndPC;
}

// --- TzbSqlContext -----------------------------------------------------------

TzbSqlContext::TzbSqlContext(TzbSqlDatabaseProxy* aDatabase, TDateTime aStartDateTime,
                             TzbLocaleDescriptor* aDefaultStringLiteralLocale)
    : scDatabase(aDatabase),
      scStartDateTime(aStartDateTime),
      scDefaultLocale(aDefaultStringLiteralLocale),
      scExecution(gExecution.fetch_add(1) + 1) {}

TzbSqlContext::~TzbSqlContext() = default;

TDateTime TzbSqlContext::StartDateTime() const {
  // The clock reading is turned into a date on the first request and kept, so every later call
  // gives the same moment until UpdateTime() runs. Even this const method therefore writes to the
  // context.
  if (!scStartDateTimeKnown) {
    scStartDateTime = zbClockReadingTime(scStartReading);
    scStartDateTimeKnown = true;
  }
  return scStartDateTime;
}

// Runs before every statement of a loop: the date is worked out only when a
// statement asks for it.
void TzbSqlContext::UpdateTime() {
  scStartReading = zbReadClock();
  scStartDateTimeKnown = false;
}

// The objects in aList must be TzbSqlParmDef instances or null, since LocalDef() casts them
// without a check. The context does not own them, so they have to live as long as it uses them.
void TzbSqlContext::DefineLocals(const TStringList& aList) {
  auto locals = std::make_unique<TzbFastStringListIC>(dupError);
  for (int i = 0; i < aList.Count(); ++i) locals->AddObject(aList.Strings(i), aList.Objects(i));
  scInternalDefs.clear();
  // Adds the two join switches to the locals of each run, so they can be read and set by name like
  // declared variables. The list holds bare pointers to them; scInternalDefs owns the definitions.
  for (const char* name : {kNoHashJoin, kNoMergeJoin}) {
    scInternalDefs.push_back(std::make_unique<TzbSqlParmDefInternal>(name));
    locals->AddObject(name, scInternalDefs.back().get());
  }
  scLocals = std::move(locals);
  // Values are matched to names by index, so they are laid out once the last name is in the list
  // and its order is final. Three declared variables give five slots, the two switches included.
  // The slots must exist before SetToDefault() writes to them.
  scLocalValues.assign(static_cast<size_t>(scLocals->Count()), TLocalValue{Variant::Null(), nullptr});
  for (int i = 0; i < scLocals->Count(); ++i) SetToDefault(scLocals->Strings(i));
}

int32_t TzbSqlContext::LocalCount() const { return scLocals ? scLocals->Count() : 0; }

std::string TzbSqlContext::LocalName(int32_t aIndex) const { return scLocals->Strings(aIndex); }

// Gives -1 both for an unknown name and before DefineLocals() has run. LocalName() and LocalDef()
// make no such test and need the list to exist.
int32_t TzbSqlContext::LookUpLocalIndex(const std::string& aVarName) const {
  if (!scLocals) return -1;
  int index = -1;
  return scLocals->Find(aVarName, index) ? index : -1;
}

TzbSqlParmDef* TzbSqlContext::LocalDef(int32_t aIndex) const {
  return static_cast<TzbSqlParmDef*>(scLocals->Objects(aIndex));
}

// The returned pointer refers to the slot itself, so it sees later SetValue() calls. It is good
// until DefineLocals() lays out the slots again.
Variant* TzbSqlContext::LookUpLocal(const std::string& aVarName, TzbSqlParmDef*& aLocalDef) {
  aLocalDef = nullptr;
  const int32_t index = LookUpLocalIndex(aVarName);
  if (index < 0) return nullptr;
  aLocalDef = LocalDef(index);
  return &scLocalValues[static_cast<size_t>(index)].Value;
}

TzbLocaleDescriptor* TzbSqlContext::LookUpLocalLocaleDesc(const std::string& aVarName) const {
  const int32_t index = LookUpLocalIndex(aVarName);
  return index < 0 ? nullptr : scLocalValues[static_cast<size_t>(index)].Locale;
}

Variant TzbSqlContext::GetValue(const std::string& aVarName) const {
  const int32_t index = LookUpLocalIndex(aVarName);
  if (index < 0)
    throw EzbInternalSQLException("Error in TzbSqlContext.GetValue - local variable %s not found",
                                  {aVarName});
  return scLocalValues[static_cast<size_t>(index)].Value;
}

// Unlike GetValue(), an unknown name is no error here. The caller cannot tell it from a variable
// that holds Null.
Variant TzbSqlContext::TryGetValue(const std::string& aVarName) const {
  const int32_t index = LookUpLocalIndex(aVarName);
  return index < 0 ? Variant::Null() : scLocalValues[static_cast<size_t>(index)].Value;
}

void TzbSqlContext::SetValue(const std::string& aVarName, const Variant& aValue,
                             TzbLocaleDescriptor* aLocale) {
  const int32_t index = LookUpLocalIndex(aVarName);
  if (index < 0)
    throw EzbInternalSQLException("Error in TzbSqlContext.SetValue - local variable %s not found",
                                  {aVarName});
  // Value and locale are replaced together, so passing a null locale removes the one stored
  // before.
  scLocalValues[static_cast<size_t>(index)] = TLocalValue{aValue, aLocale};
}

void TzbSqlContext::SetToDefault(const std::string& aVarName) {
  const int32_t index = LookUpLocalIndex(aVarName);
  if (index < 0)
    throw EzbInternalSQLException("Error in TzbSqlContext.SetValue - local variable %s not found",
                                  {aVarName});
  TzbSqlParmDef* def = LocalDef(index);
  Variant& value = scLocalValues[static_cast<size_t>(index)].Value;
  const TDateTime start = StartDateTime();
  // A TDateTime counts days, with the time of day as the fraction: 45000.75 splits into the date
  // 45000 and the time 0.75, which is 18:00. Both parts come from a single reading, so date and
  // time defaults set in one run of DefineLocals() belong to the same moment.
  const TDateTime datePart = std::trunc(start);
  // A local without a definition is treated as if its default were Null.
  switch (def ? def->DefaultType : dtNull) {
    case dtNull:
    case dtEmpty:
      value = Variant::Null();
      break;
    case dtLiteral: {
      // Loaded once into a local, so that another thread exchanging the hook cannot change it
      // between the test and the call.
      TzbSqlLiteralValueReader reader = gLiteralValueReader.load();
      if (!reader || !def->DefaultValue) TzbSqlNode::NotImplementedError("literal default values");
      value = reader(*def->DefaultValue, *this);
      break;
    }
    case dtDate:
      value = Variant::FromDate(datePart);
      break;
    case dtTime:
      value = Variant::FromDate(start - datePart);
      break;
    case dtDateTime:
      value = Variant::FromDate(start);
      break;
    case dtNewGuid:
      value = Variant(NewGuidText());
      break;
    case dtCurrentUser:
      break;
  }
}

// --- Scopes ------------------------------------------------------------------

void TzbSqlContext::IncGeneration() noexcept { scGeneration = gGeneration.fetch_add(1) + 1; }

TzbSqlExecScope& TzbSqlContext::Innermost() const {
  if (scExecScopes.empty()) Assertion("No execution scope", __LINE__);
  return *scExecScopes.back();
}

TzbSqlExecScope& TzbSqlContext::ExecScope(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= ExecScopeCount())
    throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return *scExecScopes[static_cast<size_t>(aIndex)];
}

void TzbSqlContext::PushExecScope(std::unique_ptr<TzbSqlExecScope> aScope) {
  // The new number comes from a counter shared by all contexts, so a number seen in one context
  // does not turn up in another until the 32-bit counter wraps. Push, pop, Next(), Done() and the
  // jumps all take a new one, which makes any change of control state visible as a different
  // generation.
  IncGeneration();
  scExecScopes.push_back(std::move(aScope));
}

void TzbSqlContext::PopExecScope() {
  IncGeneration();
  if (scExecScopes.empty()) Assertion("No execution scope", __LINE__);
  scExecScopes.pop_back();
  // Once the outermost scope has gone, the vector's memory is released too; while scopes remain it
  // is kept for the next push.
  if (scExecScopes.empty()) scExecScopes.shrink_to_fit();
}

void TzbSqlContext::SetEndPC(int32_t aEndPC) { Innermost().EndPC = aEndPC; }

bool TzbSqlContext::Next() {
  IncGeneration();
  return Innermost().Next();
}

bool TzbSqlContext::Done() {
  IncGeneration();
  return Innermost().Done();
}

int32_t TzbSqlContext::PC() const { return Innermost().PC; }

bool TzbSqlContext::BreakCalled() const { return Innermost().BreakCalled; }

// Works from the innermost scope outwards and breaks each one up to and including the nearest
// loop. With a loop that holds two nested blocks, all three scopes are broken and whatever
// encloses the loop carries on. If there is no loop, every scope has been broken by the time the
// exception is raised.
void TzbSqlContext::Break() {
  IncGeneration();
  for (auto it = scExecScopes.rbegin(); it != scExecScopes.rend(); ++it) {
    (*it)->Break();
    if ((*it)->ScopeType == estLoop) return;
  }
  throw EzbInternalSQLException("BREAK may not appear outside loops");
}

void TzbSqlContext::Continue() {
  IncGeneration();
  // The blocks inside the loop are broken so that they end at once, but the loop itself is told to
  // continue and goes on with its next pass.
  for (auto it = scExecScopes.rbegin(); it != scExecScopes.rend(); ++it) {
    if ((*it)->ScopeType == estLoop) {
      (*it)->Continue();
      return;
    }
    (*it)->Break();
  }
  throw EzbInternalSQLException("CONTINUE may not appear outside loops");
}

// Goes further than Break(): loops on the way are broken as well, and the walk ends at the nearest
// main block.
void TzbSqlContext::Return() {
  IncGeneration();
  for (auto it = scExecScopes.rbegin(); it != scExecScopes.rend(); ++it) {
    (*it)->Break();
    if ((*it)->ScopeType == estMainBlock) return;
  }
  throw EzbInternalSQLException("RETURN may not appear outside loops");
}
