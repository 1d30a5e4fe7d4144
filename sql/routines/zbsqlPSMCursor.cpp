// EXECUTE IMMEDIATE, the cursor statements OPEN, FETCH and CLOSE, and USE.
#include <algorithm>

#include "engine/zbsdCodeRights.h"
#include "engine/zbsrServerStatement.h"
#include "platform/zbFormat.h"
#include "platform/zbUnicode.h"
#include "sql/parse/CocoaBaseW.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/routines/zbsqlPSMInternal.h"
#include "sql/access/zbsqlTableProxy.h"
#include "sql/tree/zbsqlAskedQuery.h"

using namespace zbsqlpsm;

// --- TzbSqlCursorParmDef -----------------------------------------------------

TzbSqlCursorParmDef::TzbSqlCursorParmDef(const std::string& aName, TzbSqlAskedSelect* aCursorSelect)
    : CursorSelect(aCursorSelect) {
  NameStr = aName;
  DataType = zbtBoolean;
  Mode = pmIn;
}

TzbSqlCursorParmDef::~TzbSqlCursorParmDef() { CloseCursor(); }

bool TzbSqlCursorParmDef::CloseCursor() noexcept {
  const bool wasOpen = CursorTable != nullptr;
  CursorTable = nullptr;
  Positioned = false;
  RowCurrent = false;
  if (CursorSelectLocked) {
    CursorSelectLocked = false;
    // Only the thread that took the container may end its use; a tree freed
    // elsewhere must not fail for it.
    try {
      if (CursorSelect) CursorSelect->snEndUse();
    } catch (...) {
    }
  }
  return wasOpen;
}

// --- TzbSqlExecuteStatement --------------------------------------------------

TzbSqlExecuteStatement::~TzbSqlExecuteStatement() = default;

void TzbSqlExecuteStatement::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlExecuteStatement>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FSimplex.reset();
  FSimplex = CloneChild(source.FSimplex, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlExecuteStatement::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlExecuteStatement>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlExecuteStatement::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlExecuteStatement*>(aNode);
  return other && Identical(FSimplex, other->FSimplex);
}

void TzbSqlExecuteStatement::LoadFromStream(TzbSqlPSMReader& aReader) {
  FSimplex = aReader.ReadChild<TzbSqlSimpleExpression>(this);
}

void TzbSqlExecuteStatement::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteChild(aWriter, FSimplex.get());
}

std::string TzbSqlExecuteStatement::ToString() const {
  return "EXECUTE IMMEDIATE " + TextOf(FSimplex.get());
}

void TzbSqlExecuteStatement::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                      bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSimplex) FSimplex->Traverse(aCallback, aUserData, aIncludeNested);
}

bool TzbSqlExecuteStatement::RefersTo(const std::string& aTableName) {
  return FSimplex && FSimplex->RefersTo(aTableName);
}

bool TzbSqlExecuteStatement::RefersTo2(const std::string& aTableName,
                                       const std::string& aColumnName) {
  return FSimplex && FSimplex->RefersTo2(aTableName, aColumnName);
}

bool TzbSqlExecuteStatement::Simplify() { return FSimplex && FSimplex->Simplify(); }

void TzbSqlExecuteStatement::Unbind() {
  if (FSimplex) FSimplex->Unbind();
}

// The place of the text's literal when the text is written as one, else
// that of the expression.
std::string TzbSqlExecuteStatement::TextLocation() const {
  std::string location;
  FSimplex->Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        if (auto* literal = dynamic_cast<TzbSQLStringLiteral*>(aNode); literal && location.empty())
          location = literal->LocationStr();
      },
      nullptr, false);
  return location.empty() ? zbTokenLocation(FSimplex->Location()) : location;
}

uint32_t TzbSqlExecuteStatement::Execute(TzbSqlContext* aContext, bool& aLiveResult,
                                         TzbAbstractCursor*& aCursor, int32_t& aRecordsRead,
                                         int32_t& aRowsAffected) {
  const TzbSqlCallLevel level("EXECUTE IMMEDIATE", "");
  if (!FSimplex || !zbSqlIsStringType(FSimplex->GetType(aContext)))
    throw EzbSqlPSMException(
        "Expression passed to EXECUTE IMMEDIATE must be of one of the character types");
  const Variant value = FSimplex->GetValue(aContext);
  const std::u16string text = value.IsNull() ? std::u16string() : value.AsWideString();
  if (std::all_of(text.begin(), text.end(), [](char16_t aChar) { return aChar <= u' '; }))
    throw EzbInternalSQLException("EXECUTE IMMEDIATE: Query argument is empty " + TextLocation());
  // The statement that runs this one masks the text's secrets wherever it
  // shows itself (logs, error texts).
  TzbAbstractStatement* owner = ParentBlock() ? ParentBlock()->OwnerStatement() : nullptr;
  if (auto* statement = dynamic_cast<TzbServerStatement*>(owner)) statement->ssTextRun(text);
  // The tokens point into the text and the nodes into the tokens: all of
  // them live until the run is over.
  TzbSqlParseResult parse = zbSqlParseText(text, TzbSqlParseCaller::Condition);
  // Inside stored code the text is as much a body as the code's own.
  TzbSqlDatabaseProxy* proxy = Database() ? Database() : aContext->DatabaseProxy();
  TzbAbstractDatabase* server = proxy ? proxy->ServerDatabase() : nullptr;
  TzbCodeCreator creator;
  parse.Parser->SetInRoutineBody(TzbCodeRightsScope::Innermost(server ? server->Session() : nullptr, creator));
  parse.Parser->Compile();
  std::unique_ptr<TzbSqlBlock> batch = parse.Parser->TakeRootNode();
  if (ParentBlock()) batch->SetOwnerStatement(owner);
  TzbFastStringListIC locals(dupIgnore);
  batch->Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        if (auto* declare = dynamic_cast<TzbSqlDECLAREStatement*>(aNode))
          for (int32_t i = 0; i < declare->LocalCount(); ++i)
            locals.AddObject(declare->GetLocal(i)->NameStr, declare->GetLocal(i));
      },
      nullptr, false);
  TzbSqlContext context(aContext->DatabaseProxy(), zbNow(), aContext->DefaultStringLiteralLocale());
  context.DefineLocals(locals);
  batch->BindDatabase(Database() ? Database() : aContext->DatabaseProxy(),
                      context.DefaultStringLiteralLocale());
  return batch->Execute(&context, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
}

// --- OPEN and CLOSE ----------------------------------------------------------

TzbSqlCursorParmDef& TzbSqlCursorStatement::FindCursor(TzbSqlContext* aContext) const {
  TzbSqlParmDef* def = nullptr;
  if (!aContext || !aContext->LookUpLocal(CursorNameStr(), def))
    throw EzbSqlPSMException("Cursor %s is not defined", {CursorNameStr()});
  auto* cursor = dynamic_cast<TzbSqlCursorParmDef*>(def);
  if (!cursor || !cursor->CursorSelect)
    throw EzbSqlPSMException("Cursor variable expected in line %d: %s",
                             {SourceLine(), def ? def->NameStr : CursorNameStr()});
  return *cursor;
}

uint32_t TzbSqlOpenStatement::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*&,
                                      int32_t&, int32_t&) {
  TzbSqlCursorParmDef& cursor = FindCursor(aContext);
  if (cursor.CursorTable) throw EzbSqlPSMException("Cursor is already open");
  TzbSqlAskedSelect& select = *cursor.CursorSelect;
  const bool locking = !cursor.CursorSelectLocked;
  if (locking) {
    select.snBeginUse();
    cursor.CursorSelectLocked = true;
  }
  try {
    select.Unbind();
    cursor.CursorTable = select.GetResultTable(aContext, true);
  } catch (...) {
    // A query that fails leaves the cursor closed, holding nothing.
    cursor.CursorTable = nullptr;
    if (locking) cursor.CloseCursor();
    throw;
  }
  cursor.Positioned = false;
  cursor.RowCurrent = false;
  aContext->FetchStatus = 0;
  return 0;
}

uint32_t TzbSqlCloseStatement::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*&,
                                       int32_t&, int32_t&) {
  TzbSqlCursorParmDef& cursor = FindCursor(aContext);
  if (!cursor.CloseCursor()) throw EzbSqlPSMException("Cursor is already closed");
  aContext->FetchStatus = -1;
  return 0;
}

void TzbSqlOpenStatement::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlOpenStatement>(aSource);
  TzbSqlLockNode::Assign(aSource);
  SetSourceLine(source.SourceLine());
  FCursorName.SetStr(source.CursorNameStr());
}

std::unique_ptr<TzbSqlNode> TzbSqlOpenStatement::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlOpenStatement>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlOpenStatement::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlOpenStatement*>(aNode);
  return other && SameText(other->CursorNameStr(), CursorNameStr());
}

void TzbSqlOpenStatement::LoadFromStream(TzbSqlPSMReader& aReader) {
  FCursorName.SetStr(aReader.ReadLString());
  SetSourceLine(aReader.ReadInt());
}

void TzbSqlOpenStatement::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(CursorNameStr());
  aWriter.WriteInt(SourceLine());
}

void TzbSqlCloseStatement::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCloseStatement>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FCursorName.SetStr(source.CursorNameStr());
}

std::unique_ptr<TzbSqlNode> TzbSqlCloseStatement::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCloseStatement>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlCloseStatement::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlCloseStatement*>(aNode);
  return other && SameText(other->CursorNameStr(), CursorNameStr());
}

void TzbSqlCloseStatement::LoadFromStream(TzbSqlPSMReader& aReader) {
  FCursorName.SetStr(aReader.ReadLString());
}

void TzbSqlCloseStatement::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(CursorNameStr());
}

// --- FETCH -------------------------------------------------------------------

TzbSqlFetchStatement::~TzbSqlFetchStatement() = default;

void TzbSqlFetchStatement::AddTargets(const std::vector<PTokenRecord>& aNames) {
  for (PTokenRecord name : aNames) FTargets.push_back(zbTokenName(name));
}

void TzbSqlFetchStatement::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlFetchStatement>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FCursorName.SetStr(source.CursorNameStr());
  FPosition = source.FPosition;
  FPosExpr = CloneChild(source.FPosExpr, this);
  FTargets = source.FTargets;
}

std::unique_ptr<TzbSqlNode> TzbSqlFetchStatement::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlFetchStatement>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlFetchStatement::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlFetchStatement*>(aNode);
  return other && SameText(other->CursorNameStr(), CursorNameStr()) &&
         other->FPosition == FPosition && Identical(FPosExpr, other->FPosExpr) &&
         other->FTargets == FTargets;
}

void TzbSqlFetchStatement::LoadFromStream(TzbSqlPSMReader& aReader) {
  FCursorName.SetStr(aReader.ReadLString());
  const uint8_t position = aReader.ReadByte();
  if (position > fpRelative) aReader.StreamError(Format("the fetch position %d", {position}));
  FPosition = static_cast<TzbSqlFetchPosition>(position);
  FPosExpr = ReadOptChild<TzbSqlSimpleExpression>(aReader, this);
  FTargets.clear();
  const int32_t count = aReader.ReadCount(4);
  for (int32_t i = 0; i < count; ++i) FTargets.push_back(aReader.ReadLString());
}

void TzbSqlFetchStatement::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(CursorNameStr());
  aWriter.WriteByte(FPosition);
  aWriter.WriteNodeOpt(FPosExpr.get());
  aWriter.WriteInt(static_cast<int32_t>(FTargets.size()));
  for (const std::string& target : FTargets) aWriter.WriteLString(target);
}

std::string TzbSqlFetchStatement::ToString() const {
  static const char* const kPositions[] = {"CURRENT ", "NEXT ",     "PRIOR ",   "FIRST ",
                                           "LAST ",    "ABSOLUTE ", "RELATIVE "};
  std::string text = "FETCH ";
  text += kPositions[FPosition];
  if (FPosition == fpAbsolute || FPosition == fpRelative) text += TextOf(FPosExpr.get()) + " ";
  text += "FROM " + CursorNameStr() + " INTO ";
  for (size_t i = 0; i < FTargets.size(); ++i) {
    if (i > 0) text += ", ";
    text += FTargets[i];
  }
  return text;
}

void TzbSqlFetchStatement::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                    bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FPosExpr) FPosExpr->Traverse(aCallback, aUserData, aIncludeNested);
}

bool TzbSqlFetchStatement::Simplify() { return FPosExpr && FPosExpr->Simplify(); }

void TzbSqlFetchStatement::Unbind() {
  if (FPosExpr) FPosExpr->Unbind();
}

int64_t TzbSqlFetchStatement::Count(TzbSqlContext* aContext) const {
  if (!FPosExpr || !zbSqlIsIntegerType(FPosExpr->GetType(aContext)))
    throw EzbSqlPSMException(FPosition == fpAbsolute
                                 ? "Integer expression as argument to FETCH ABSOLUTE"
                                 : "Integer expression as argument to FETCH RELATIVE");
  const Variant value = FPosExpr->GetValue(aContext);
  // An unknown count moves nowhere.
  return value.IsNull() ? 0 : value.AsInt64();
}

uint32_t TzbSqlFetchStatement::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*&,
                                       int32_t&, int32_t&) {
  TzbSqlCursorParmDef& cursor = FindCursor(aContext);
  TzbSqlTableProxy* table = cursor.CursorTable;
  if (!table) throw EzbSqlPSMException("Cursor is not open");
  // The count is checked before the cursor moves.
  const int64_t count =
      FPosition == fpAbsolute || FPosition == fpRelative ? Count(aContext) : 0;
  // Each step either moves or fails; a failing step ends the move.
  auto steps = [](int64_t aSteps, auto&& aMove) {
    for (int64_t i = 0; i < aSteps; ++i)
      if (!aMove()) return false;
    return true;
  };
  bool found = false;
  bool positions = true;
  switch (FPosition) {
    case fpCurrent:
      // Positioned past either end, or on an empty result, no row is current.
      found = cursor.Positioned && cursor.RowCurrent;
      positions = false;
      break;
    case fpNext:
      found = cursor.Positioned ? table->Next() : table->First();
      break;
    case fpPrior:
      found = cursor.Positioned && table->Prior();
      positions = cursor.Positioned;
      break;
    case fpFirst:
      found = table->First();
      break;
    case fpLast:
      found = table->Last();
      break;
    case fpAbsolute:
      if (count < 0)
        found = table->Last() && steps(-count - 1, [&] { return table->Prior(); });
      else if (count > 0)
        found = table->First() && steps(count - 1, [&] { return table->Next(); });
      positions = found;
      break;
    case fpRelative:
      if (count > 0) {
        const bool started = cursor.Positioned;
        found = (started || table->First()) &&
                steps(started ? count : count - 1, [&] { return table->Next(); });
      } else {
        found = cursor.Positioned && (count < 0 || cursor.RowCurrent) &&
                steps(-count, [&] { return table->Prior(); });
      }
      positions = found;
      break;
  }
  if (positions) {
    cursor.Positioned = true;
    cursor.RowCurrent = found;
  }
  if (!found) {
    aContext->FetchStatus = 1;
    return 0;
  }
  aContext->FetchStatus = 0;
  if (static_cast<int64_t>(FTargets.size()) > table->FieldCount())
    throw EzbSqlPSMException("Too many fields specified in FETCH (more than source cursor has)");
  // All values are read before the first target changes.
  std::vector<Variant> values;
  values.reserve(FTargets.size());
  for (size_t i = 0; i < FTargets.size(); ++i)
    values.push_back(table->FieldC(static_cast<int32_t>(i))->GetValue(true));
  for (size_t i = 0; i < FTargets.size(); ++i) aContext->SetValue(FTargets[i], values[i], nullptr);
  return 0;
}

// --- USE ---------------------------------------------------------------------

void TzbSqlUseAlias::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlUseAlias>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FAlias.SetStr(source.AliasNameStr());
}

std::unique_ptr<TzbSqlNode> TzbSqlUseAlias::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlUseAlias>(aParent);
  node->Assign(*this);
  return node;
}

// Two USE statements are equal when they name the same alias, so that a
// routine read back from its stream equals the one stored.
bool TzbSqlUseAlias::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlUseAlias*>(aNode);
  return other && SameText(other->AliasNameStr(), AliasNameStr());
}

void TzbSqlUseAlias::LoadFromStream(TzbSqlPSMReader& aReader) {
  FAlias.SetStr(aReader.ReadLString());
}

void TzbSqlUseAlias::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(AliasNameStr());
}

namespace {
TzbSqlNodeRegistration<TzbSqlExecuteStatement> sRegExecute;
TzbSqlNodeRegistration<TzbSqlOpenStatement> sRegOpen;
TzbSqlNodeRegistration<TzbSqlCloseStatement> sRegClose;
TzbSqlNodeRegistration<TzbSqlFetchStatement> sRegFetch;
TzbSqlNodeRegistration<TzbSqlUseAlias> sRegUse;
}  // namespace
