// The procedural statement nodes at tree level: arguments, CALL and
// LOGMESSAGE, RETURN, BREAK and CONTINUE, IF and the loops.
#include "sql/routines/zbsqlPSM.h"

#include "platform/zbFormat.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/routines/zbsqlRoutineNodes.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/routines/zbsqlPSMInternal.h"
#include "sql/routines/zbsqlExecParm.h"
#include "sql/tree/zbsqlAskedQuery.h"

using namespace zbsqlpsm;

uint32_t TzbSqlPSMStatement::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&,
                                     int32_t&) {
  // The text is the class name with ".Execute" added, so the message points at a class without a
  // run of its own rather than ending in a silent 0, which callers would take for success.
  NotImplementedError(ClassName() + ".Execute");
}

// --- Arguments ---------------------------------------------------------------

TzbSqlExecParm* TzbSqlExecParmList::Item(int32_t aIndex) const {
  // The signed test comes before the cast, because a negative index turned into size_t would
  // become a huge offset. With two arguments 0 and 1 pass, while -1 and 2 raise.
  if (aIndex < 0 || aIndex >= Count())
    throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return FItems[static_cast<size_t>(aIndex)].get();
}

// Dropping a null expression here means a list filled through Add holds no empty item, so Count
// tells how many arguments were really built. An argument that built nothing shifts the later ones
// down by one.
void TzbSqlExecParmList::Add(std::unique_ptr<TzbSqlSimpleExpression> aValueExp) {
  if (aValueExp) FItems.push_back(std::make_unique<TzbSqlExecParm>(std::move(aValueExp)));
}

// The copies are built in a local vector and swapped in at the end. If a Clone raises halfway,
// this list still has its old arguments, and assigning a list to itself works because the source
// is read completely before the swap.
void TzbSqlExecParmList::AssignFrom(const TzbSqlExecParmList& aSource, TzbSqlNode* aParent) {
  std::vector<std::unique_ptr<TzbSqlExecParm>> items;
  for (const auto& item : aSource.FItems) {
    std::unique_ptr<TzbSqlSimpleExpression> copy;
    if (item->ValueExp()) {
      // Clone returns the base node type, so the pointer is released and cast down without a
      // run-time check. This relies on an expression cloning itself into a TzbSqlSimpleExpression.
      // Nothing can raise between release and reset, so the copy cannot leak.
      std::unique_ptr<TzbSqlNode> node = item->ValueExp()->Clone(aParent);
      copy.reset(static_cast<TzbSqlSimpleExpression*>(node.release()));
    }
    items.push_back(std::make_unique<TzbSqlExecParm>(std::move(copy)));
  }
  // The former arguments move into the local vector and are destroyed on return, so pointers
  // obtained from Item before the call are no longer valid.
  FItems.swap(items);
}

// Position counts: (a, b) and (b, a) differ. The count test has to come first, because the loop
// runs over this list's size and indexes the other list with it.
bool TzbSqlExecParmList::Equals(const TzbSqlExecParmList& aOther) const {
  if (aOther.Count() != Count()) return false;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (!TzbSqlNode::NodesIdentical(FItems[i]->ValueExp(), aOther.FItems[i]->ValueExp()))
      return false;
  return true;
}

std::string TzbSqlExecParmList::ToString() const {
  std::string text;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) text += ", ";
    text += FItems[i]->ToString();
  }
  return text;
}

// Writes the bare expressions, not the TzbSqlExecParm items around them; Load wraps each one again
// through Add.
void TzbSqlExecParmList::Save(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(Count());
  for (const auto& item : FItems) WriteChild(aWriter, item->ValueExp());
}

// The old items go first, so loading replaces rather than appends. Each expression gets aParent,
// the statement, as its parent, since the list is no tree node itself. A read that raises leaves
// the arguments loaded up to that point.
void TzbSqlExecParmList::Load(TzbSqlPSMReader& aReader, TzbSqlNode* aParent) {
  Clear();
  const int32_t count = aReader.ReadCount(zbSqlPSMNodeRecord::HeaderSize);
  for (int32_t i = 0; i < count; ++i) Add(aReader.ReadChild<TzbSqlSimpleExpression>(aParent));
}

// Asks the expressions directly and stops at the first that matches; an empty list refers to
// nothing.
bool TzbSqlExecParmList::RefersTo(const std::string& aTableName) const {
  for (const auto& item : FItems)
    if (item->ValueExp() && item->ValueExp()->RefersTo(aTableName)) return true;
  return false;
}

bool TzbSqlExecParmList::RefersTo2(const std::string& aTableName,
                                   const std::string& aColumnName) const {
  for (const auto& item : FItems)
    if (item->ValueExp() && item->ValueExp()->RefersTo2(aTableName, aColumnName)) return true;
  return false;
}

void TzbSqlExecParmList::Unbind() {
  for (auto& item : FItems)
    if (item->ValueExp()) item->ValueExp()->Unbind();
}

// The callback reaches the expressions and whatever lies below them, but not the TzbSqlExecParm
// items, which are no tree nodes. The owning statement must report itself before calling this.
void TzbSqlExecParmList::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                  bool aIncludeNested) const {
  for (const auto& item : FItems)
    if (item->ValueExp()) item->ValueExp()->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlExecStatement -----------------------------------------------------

std::string TzbSqlExecStatement::DatabaseNameStr() const {
  // A written qualifier wins. Without one the result depends on the bound proxy's current default,
  // so the same node can give different names before and after a USE; with neither qualifier nor
  // proxy it is empty.
  std::string name = DatabaseName.Str();
  if (name.empty())
    if (TzbSqlDatabaseProxy* database = Database()) name = database->DefaultDatabaseName();
  return name;
}

void TzbSqlExecStatement::AddParm(std::unique_ptr<TzbSqlSimpleExpression> aValueExp) {
  FParmList.Add(std::move(aValueExp));
}

void TzbSqlExecStatement::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlExecStatement>(aSource);
  TzbSqlLockNode::Assign(aSource);
  ProcName.SetStr(source.ProcNameStr());
  // Copies the written qualifier and not DatabaseNameStr(). An unqualified call must stay
  // unqualified in the copy, or the copy would be tied to the default database that was in force
  // when it was made.
  DatabaseName.SetStr(source.DatabaseName.Str());
  FFunctionCall = source.FFunctionCall;
  FParmList.AssignFrom(source.FParmList, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlExecStatement::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlExecStatement>(aParent);
  node->Assign(*this);
  return node;
}

// Names compare without regard to case, and the databases compare after the fallback. While the
// default database is "sales", CALL p and CALL sales.p are therefore equal; under another default
// they are not.
bool TzbSqlExecStatement::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlExecStatement*>(aNode);
  return other && SameText(other->ProcNameStr(), ProcNameStr()) &&
         SameText(other->DatabaseNameStr(), DatabaseNameStr()) &&
         other->FFunctionCall == FFunctionCall && FParmList.Equals(other->FParmList);
}

// The order of the reads is the storage format and must match SaveToStream field by field. The
// function-call flag comes last, after the arguments.
void TzbSqlExecStatement::LoadFromStream(TzbSqlPSMReader& aReader) {
  DatabaseName.SetStr(aReader.ReadLString());
  ProcName.SetStr(aReader.ReadLString());
  FParmList.Load(aReader, this);
  FFunctionCall = aReader.ReadBool();
}

void TzbSqlExecStatement::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  // Stores the name after the fallback, unlike Assign. CALL p saved while "sales" is the default
  // is read back as CALL sales.p, and a later change of the default no longer affects it.
  aWriter.WriteLString(DatabaseNameStr());
  aWriter.WriteLString(ProcNameStr());
  FParmList.Save(aWriter);
  aWriter.WriteBool(FFunctionCall);
}

// For the routine p in database "sales" with the arguments 1 and 2 this gives "CALL sales.p(1,
// 2)"; with no database name the prefix and its dot are left out.
std::string TzbSqlExecStatement::ToString() const {
  std::string text = "CALL ";
  const std::string database = DatabaseNameStr();
  if (!database.empty()) text += database + ".";
  return text + ProcNameStr() + "(" + FParmList.ToString() + ")";
}

void TzbSqlExecStatement::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                   bool aIncludeNested) {
  aCallback(this, aUserData);
  FParmList.Traverse(aCallback, aUserData, aIncludeNested);
}

// The routine's own name counts as a reference too, because in the TABLE form the call stands
// where a table would. The comparison ignores case and leaves the database out.
bool TzbSqlExecStatement::RefersTo(const std::string& aTableName) {
  return FParmList.RefersTo(aTableName) || SameText(ProcNameStr(), aTableName);
}

// Only the arguments can name a column, so the routine name that RefersTo also compares plays no
// part here.
bool TzbSqlExecStatement::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return FParmList.RefersTo2(aTableName, aColumnName);
}

// --- TzbSqlLogStatement ------------------------------------------------------

TzbSqlLogStatement::~TzbSqlLogStatement() = default;

void TzbSqlLogStatement::AddParm(std::unique_ptr<TzbSqlSimpleExpression> aValueExp) {
  FParmList.Add(std::move(aValueExp));
}

void TzbSqlLogStatement::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlLogStatement>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FParmList.AssignFrom(source.FParmList, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlLogStatement::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlLogStatement>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlLogStatement::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlLogStatement*>(aNode);
  return other && FParmList.Equals(other->FParmList);
}

void TzbSqlLogStatement::LoadFromStream(TzbSqlPSMReader& aReader) { FParmList.Load(aReader, this); }

void TzbSqlLogStatement::SaveToStream(TzbSqlPSMWriter& aWriter) const { FParmList.Save(aWriter); }

std::string TzbSqlLogStatement::ToString() const { return "LOG(" + FParmList.ToString() + ")"; }

bool TzbSqlLogStatement::RefersTo(const std::string& aTableName) {
  return FParmList.RefersTo(aTableName);
}

bool TzbSqlLogStatement::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return FParmList.RefersTo2(aTableName, aColumnName);
}

void TzbSqlLogStatement::Unbind() { FParmList.Unbind(); }

uint32_t TzbSqlLogStatement::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*&, int32_t&,
                                     int32_t&) {
  // The log belongs to the enclosing block. A statement outside any block has nowhere to write, so
  // it succeeds without evaluating its arguments, as it does when logging is off. Side effects of
  // an argument therefore depend on the logging state.
  TzbSqlBlock* batch = ParentBlock();
  if (!batch || !batch->Logging()) return 0;
  std::string text;
  for (int32_t i = 0; i < FParmList.Count(); ++i) {
    if (i > 0) text += ", ";
    TzbSqlSimpleExpression* value = FParmList.Item(i)->ValueExp();
    // A null value must be caught before VarToStr, so that it shows up as a visible mark. The
    // values 1, NULL and 2 give the line "1, <null>, 2".
    const Variant v = value ? value->GetValue(aContext) : Variant::Null();
    text += v.IsNull() ? std::string("<null>") : VarToStr(v);
  }
  // The line is added only after all values were evaluated, so an argument that raises leaves no
  // partial line in the log.
  batch->LogNormal(text);
  return 0;
}

// --- TzbSqlRETURN ------------------------------------------------------------

namespace {

// The variable a function's RETURN leaves its value in.
const char* const kRoutineResult = "$$RESULT$$";

// The kinds of a stored RETURN.
constexpr int32_t kReturnCondition = 0;
// The three kinds are written into stored routines, so their numbers must keep their meaning; a
// new kind needs a new number.
constexpr int32_t kReturnQuery = 1;
constexpr int32_t kReturnNothing = 2;

}  // namespace

TzbSqlRETURN::TzbSqlRETURN(TzbSqlNode* aParent) : TzbSqlPSMStatement(aParent) {}
// Defined here because the header only forward-declares TzbSqlAskedSelect, and the unique_ptr
// member needs the complete class to delete it.
TzbSqlRETURN::~TzbSqlRETURN() = default;

void TzbSqlRETURN::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlRETURN>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FCondExp = CloneChild(source.FCondExp, this);
  FSelect = CloneChild(source.FSelect, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlRETURN::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlRETURN>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlRETURN::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlRETURN*>(aNode);
  return other && Identical(FCondExp, other->FCondExp) && Identical(FSelect, other->FSelect);
}

void TzbSqlRETURN::LoadFromStream(TzbSqlPSMReader& aReader) {
  // Both members are emptied first, as at most one is read back. Execute, SaveToStream and
  // ToString look at the condition before the query, so a condition left from an earlier load
  // would hide a freshly read query.
  FCondExp.reset();
  FSelect.reset();
  const int32_t kind = aReader.ReadInt();
  // A kind that matches neither test, such as kReturnNothing, reads no child and leaves a bare
  // RETURN.
  if (kind == kReturnCondition) {
    FCondExp = aReader.ReadChild<TzbSqlCondExp>(this);
  } else if (kind == kReturnQuery) {
    FSelect = aReader.ReadChild<TzbSqlAskedSelect>(this);
  }
}

// The condition takes precedence if both members are set. The kind goes ahead of the node so that
// the loader knows which class to read next.
void TzbSqlRETURN::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  if (FCondExp) {
    aWriter.WriteInt(kReturnCondition);
    aWriter.WriteNode(*FCondExp);
  } else if (FSelect) {
    aWriter.WriteInt(kReturnQuery);
    aWriter.WriteNode(*FSelect);
  } else {
    aWriter.WriteInt(kReturnNothing);
  }
}

std::string TzbSqlRETURN::ToString() const {
  return " RETURN " + (FCondExp ? FCondExp->ToString() : TextOf(FSelect.get()));
}

void TzbSqlRETURN::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                            bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCondExp) FCondExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FSelect) FSelect->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzbSqlRETURN::Bind(bool aPrebinding, TzbSqlContext* aContext) {
  if (FSelect) FSelect->Bind(aPrebinding, aContext);
}

uint32_t TzbSqlRETURN::Execute(TzbSqlContext* aContext, bool& aLiveResult,
                               TzbAbstractCursor*& aCursor, int32_t& aRecordsRead,
                               int32_t& aRowsAffected) {
  TzbSqlNodeUse use(*this);
  // Without a context there is no place for the result and no scope to end, so this is refused
  // before anything is evaluated.
  if (!aContext) throw EzbSqlPSMException("RETURN may not appear in a non-function block");
  bool inProcedure = false;
  // Walks outwards to the nearest routine. A TRY met on the way is refused, however deeply the
  // RETURN is nested in it; a TRY outside the routine does not matter, because the walk stops at
  // the routine. With no routine at all the walk ends at the root and the value is evaluated as in
  // a function.
  for (TzbSqlNode* node = Parent(); node; node = node->Parent()) {
    if (dynamic_cast<TzbSqlTRY*>(node))
      throw EzbSqlPSMException("Calling RETURN from within a TRY..CATCH..END block is not supported");
    if (dynamic_cast<TzbSqlCREATEFUNC*>(node) || dynamic_cast<TzbSqlCREATETRIGGER*>(node)) break;
    if (dynamic_cast<TzbSqlCREATEPROC*>(node)) {
      inProcedure = true;
      break;
    }
  }
  if (!inProcedure) {
    // The destructor switches the flag off on every way out, including an exception from the
    // expression or the query. Otherwise later evaluations in the same context would still run
    // with nulls allowed.
    struct TAllowNull {
      TzbSqlContext& Context;
      ~TAllowNull() { Context.AllowNull = false; }
    } allowNull{*aContext};
    aContext->AllowNull = true;
    if (FCondExp) {
      // The value reaches the function's caller through this variable, not through the return
      // code, so it must be set before Return() ends the scopes below.
      aContext->SetValue(kRoutineResult, FCondExp->GetValue(aContext), nullptr);
    } else if (FSelect) {
      FSelect->Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
    }
  }
  // Reached in procedures too, where the value was skipped, and for a bare RETURN. The 0 that
  // follows only says that the statement worked; the end of the routine is signalled through the
  // context.
  aContext->Return();
  return 0;
}

bool TzbSqlRETURN::RefersTo(const std::string& aTableName) {
  return (FCondExp && FCondExp->RefersTo(aTableName)) || (FSelect && FSelect->RefersTo(aTableName));
}

bool TzbSqlRETURN::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return (FCondExp && FCondExp->RefersTo2(aTableName, aColumnName)) ||
         (FSelect && FSelect->RefersTo2(aTableName, aColumnName));
}

// Stops at the first child that returns true, so the query is not simplified in a call in which
// the condition already was.
bool TzbSqlRETURN::Simplify() {
  return (FCondExp && FCondExp->Simplify()) || (FSelect && FSelect->Simplify());
}

void TzbSqlRETURN::Unbind() {
  if (FCondExp) FCondExp->Unbind();
  if (FSelect) FSelect->Unbind();
}

// --- BREAK and CONTINUE ------------------------------------------------------

uint32_t TzbSqlBreakStatement::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*&,
                                       int32_t&, int32_t&) {
  if (!aContext) throw EzbInternalSQLException("BREAK may not appear outside loops");
  // The return code stays 0, because TzbSqlLoopStatement::Execute learns of the break from the
  // context's BreakCalled() and would hand a nonzero code on as the loop's own result.
  aContext->Break();
  return 0;
}

uint32_t TzbSqlContinueStatement::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*&,
                                          int32_t&, int32_t&) {
  if (!aContext) throw EzbInternalSQLException("CONTINUE may not appear outside loops");
  // Only the current round ends. The loop then goes on to its next test, which for a REPEAT is its
  // UNTIL condition.
  aContext->Continue();
  return 0;
}

void TzbSqlBreakStatement::Assign(const TzbSqlNode& aSource) {
  // There are no fields to copy; the call is made only for its check of the source's class, and
  // its result is dropped.
  SourceAs<TzbSqlBreakStatement>(aSource);
  TzbSqlLockNode::Assign(aSource);
}

std::unique_ptr<TzbSqlNode> TzbSqlBreakStatement::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlBreakStatement>(aParent);
  node->Assign(*this);
  return node;
}

// The statement has no fields, so two of them are equal whenever the class matches; a null node is
// not equal.
bool TzbSqlBreakStatement::Equals(const TzbSqlNode* aNode) const {
  return dynamic_cast<const TzbSqlBreakStatement*>(aNode) != nullptr;
}

void TzbSqlContinueStatement::Assign(const TzbSqlNode& aSource) {
  SourceAs<TzbSqlContinueStatement>(aSource);
  TzbSqlLockNode::Assign(aSource);
}

std::unique_ptr<TzbSqlNode> TzbSqlContinueStatement::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlContinueStatement>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlContinueStatement::Equals(const TzbSqlNode* aNode) const {
  return dynamic_cast<const TzbSqlContinueStatement*>(aNode) != nullptr;
}

// --- TzbSqlElseIfBlock -------------------------------------------------------

TzbSqlElseIfBlock::~TzbSqlElseIfBlock() = default;

void TzbSqlElseIfBlock::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlElseIfBlock>(aSource);
  Condition = CloneChild(source.Condition, this);
  Block = CloneChild(source.Block, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlElseIfBlock::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlElseIfBlock>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlElseIfBlock::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlElseIfBlock*>(aNode);
  return other && Identical(Condition, other->Condition) && Identical(Block, other->Block);
}

void TzbSqlElseIfBlock::LoadFromStream(TzbSqlPSMReader& aReader) {
  Condition = aReader.ReadChild<TzbSqlCondExp>(this);
  Block = aReader.ReadChild<TzbSqlStatementBlock>(this);
}

void TzbSqlElseIfBlock::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteChild(aWriter, Condition.get());
  WriteChild(aWriter, Block.get());
}

std::string TzbSqlElseIfBlock::ToString() const {
  return " ELSEIF " + TextOf(Condition.get()) + " THEN " + TextOf(Block.get());
}

void TzbSqlElseIfBlock::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                 bool aIncludeNested) {
  aCallback(this, aUserData);
  if (Condition) Condition->Traverse(aCallback, aUserData, aIncludeNested);
  if (Block) Block->Traverse(aCallback, aUserData, aIncludeNested);
}

// Only the body is bound here. The condition is left out, as in the IF and the loops, and is first
// asked when Execute evaluates it.
void TzbSqlElseIfBlock::Bind(bool aPrebinding, TzbSqlContext* aContext) {
  if (Block) Block->Bind(aPrebinding, aContext);
}

bool TzbSqlElseIfBlock::RefersTo(const std::string& aTableName) {
  return (Condition && Condition->RefersTo(aTableName)) || (Block && Block->RefersTo(aTableName));
}

bool TzbSqlElseIfBlock::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return (Condition && Condition->RefersTo2(aTableName, aColumnName)) ||
         (Block && Block->RefersTo2(aTableName, aColumnName));
}

void TzbSqlElseIfBlock::Unbind() {
  if (Condition) Condition->Unbind();
  if (Block) Block->Unbind();
}

// --- TzbSqlIfStatement -------------------------------------------------------

TzbSqlIfStatement::~TzbSqlIfStatement() = default;

// The IF owns the branch. The returned pointer stays valid while further branches are added,
// because the vector moves only the unique_ptrs; it ends with the next Assign or LoadFromStream,
// which clear the list.
TzbSqlElseIfBlock* TzbSqlIfStatement::AddElseIfBlock(std::unique_ptr<TzbSqlCondExp> aCondition,
                                                     std::unique_ptr<TzbSqlStatementBlock> aBlock) {
  auto branch = std::make_unique<TzbSqlElseIfBlock>(this);
  branch->Condition = std::move(aCondition);
  branch->Block = std::move(aBlock);
  FElseIfBlocks.push_back(std::move(branch));
  return FElseIfBlocks.back().get();
}

TzbSqlElseIfBlock* TzbSqlIfStatement::ElseIf(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= ElseIfCount())
    throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return FElseIfBlocks[static_cast<size_t>(aIndex)].get();
}

void TzbSqlIfStatement::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlIfStatement>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FCondition = CloneChild(source.FCondition, this);
  FBlock1 = CloneChild(source.FBlock1, this);
  FBlock2 = CloneChild(source.FBlock2, this);
  // Branches are appended one by one below, so the old ones have to go first or the copy would
  // hold both sets.
  FElseIfBlocks.clear();
  for (const auto& branch : source.FElseIfBlocks)
    AddElseIfBlock(CloneChild(branch->Condition, this), CloneChild(branch->Block, this));
}

std::unique_ptr<TzbSqlNode> TzbSqlIfStatement::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlIfStatement>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlIfStatement::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlIfStatement*>(aNode);
  // The branch counts must agree before the loop, which indexes the other list by this one's size.
  // Branches compare in order, as the order decides which one runs.
  if (!other || !Identical(FCondition, other->FCondition) || !Identical(FBlock1, other->FBlock1) ||
      !Identical(FBlock2, other->FBlock2) || other->ElseIfCount() != ElseIfCount())
    return false;
  for (size_t i = 0; i < FElseIfBlocks.size(); ++i)
    if (!FElseIfBlocks[i]->Equals(other->FElseIfBlocks[i].get())) return false;
  return true;
}

void TzbSqlIfStatement::LoadFromStream(TzbSqlPSMReader& aReader) {
  FElseIfBlocks.clear();
  FCondition = aReader.ReadChild<TzbSqlCondExp>(this);
  // THEN and ELSE are stored with a presence byte, so a missing block stays null after loading;
  // Execute and ToString rely on that null. The ELSEIF branches follow last, although they stand
  // before ELSE in the text.
  FBlock1 = ReadOptChild<TzbSqlStatementBlock>(aReader, this);
  FBlock2 = ReadOptChild<TzbSqlStatementBlock>(aReader, this);
  const int32_t count = aReader.ReadCount(zbSqlPSMNodeRecord::HeaderSize);
  for (int32_t i = 0; i < count; ++i)
    FElseIfBlocks.push_back(aReader.ReadChild<TzbSqlElseIfBlock>(this));
}

void TzbSqlIfStatement::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteChild(aWriter, FCondition.get());
  aWriter.WriteNodeOpt(FBlock1.get());
  aWriter.WriteNodeOpt(FBlock2.get());
  aWriter.WriteInt(ElseIfCount());
  for (const auto& branch : FElseIfBlocks) aWriter.WriteNode(*branch);
}

std::string TzbSqlIfStatement::ToString() const {
  std::string text = "IF " + TextOf(FCondition.get()) + " THEN " + TextOf(FBlock1.get());
  for (const auto& branch : FElseIfBlocks) text += branch->ToString();
  // A null FBlock2 prints no ELSE at all, so the text tells an absent ELSE from an empty one.
  if (FBlock2) text += " ELSE " + FBlock2->ToString();
  return text + " END IF";
}

// A callback sees the ELSE block before the ELSEIF branches, so the visiting order is not that of
// the text. The branches' conditions and blocks are visited directly, so the callback is not
// called for the TzbSqlElseIfBlock nodes themselves.
void TzbSqlIfStatement::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                 bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCondition) FCondition->Traverse(aCallback, aUserData, aIncludeNested);
  if (FBlock1) FBlock1->Traverse(aCallback, aUserData, aIncludeNested);
  if (FBlock2) FBlock2->Traverse(aCallback, aUserData, aIncludeNested);
  for (auto& branch : FElseIfBlocks) {
    if (branch->Condition) branch->Condition->Traverse(aCallback, aUserData, aIncludeNested);
    if (branch->Block) branch->Block->Traverse(aCallback, aUserData, aIncludeNested);
  }
}

void TzbSqlIfStatement::Bind(bool aPrebinding, TzbSqlContext* aContext) {
  if (FBlock1) FBlock1->Bind(aPrebinding, aContext);
  if (FBlock2) FBlock2->Bind(aPrebinding, aContext);
  for (auto& branch : FElseIfBlocks) branch->Bind(aPrebinding, aContext);
}

bool TzbSqlIfStatement::RefersTo(const std::string& aTableName) {
  if ((FCondition && FCondition->RefersTo(aTableName)) ||
      (FBlock1 && FBlock1->RefersTo(aTableName)))
    return true;
  for (auto& branch : FElseIfBlocks)
    if (branch->RefersTo(aTableName)) return true;
  return FBlock2 && FBlock2->RefersTo(aTableName);
}

bool TzbSqlIfStatement::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  if ((FCondition && FCondition->RefersTo2(aTableName, aColumnName)) ||
      (FBlock1 && FBlock1->RefersTo2(aTableName, aColumnName)))
    return true;
  for (auto& branch : FElseIfBlocks)
    if (branch->RefersTo2(aTableName, aColumnName)) return true;
  return FBlock2 && FBlock2->RefersTo2(aTableName, aColumnName);
}

bool TzbSqlIfStatement::Simplify() {
  return (FCondition && FCondition->Simplify()) || (FBlock1 && FBlock1->Simplify()) ||
         (FBlock2 && FBlock2->Simplify());
}

// Conditions are evaluated in text order and only until one is True, so later ones have no effect.
// With IF False, ELSEIF unknown, ELSEIF True, the second ELSEIF's block runs and ELSE is skipped.
uint32_t TzbSqlIfStatement::Execute(TzbSqlContext* aContext, bool& aLiveResult,
                                    TzbAbstractCursor*& aCursor, int32_t& aRecordsRead,
                                    int32_t& aRowsAffected) {
  if (!aContext) zbAssertionFailure(__FILE__, __LINE__);
  TzbSqlStatementBlock* chosen = nullptr;
  if (FCondition && FCondition->AsBoolean(aContext) == tsbTrue) {
    chosen = FBlock1.get();
  } else {
    // A flag is needed besides chosen, because a branch can match and have no block. Judging by a
    // null chosen alone would run the ELSE after a matching ELSEIF.
    bool found = false;
    for (auto& branch : FElseIfBlocks)
      if (branch->Condition && branch->Condition->AsBoolean(aContext) == tsbTrue) {
        chosen = branch->Block.get();
        found = true;
        break;
      }
    if (!found) chosen = FBlock2.get();
  }
  // No scope is pushed when there is nothing to run; an IF without a matching branch and without
  // ELSE succeeds with 0.
  if (!chosen) return 0;
  aContext->PushExecScope(std::make_unique<TzbSqlExecScope>(estBlock));
  // Declared after the push and before the run, so its destructor ends the scope once RunBlock has
  // delivered its code, and also when RunBlock raises. Pushing and popping must stay paired, or
  // the enclosing statements would run in the wrong scope.
  TScopePop pop{*aContext};
  return RunBlock(*chosen, Database(), *aContext, aLiveResult, aCursor, aRecordsRead,
                  aRowsAffected);
}

void TzbSqlIfStatement::Unbind() {
  if (FCondition) FCondition->Unbind();
  if (FBlock1) FBlock1->Unbind();
  if (FBlock2) FBlock2->Unbind();
  for (auto& branch : FElseIfBlocks) branch->Unbind();
}

// --- WHILE and REPEAT --------------------------------------------------------

TzbSqlLoopStatement::~TzbSqlLoopStatement() = default;

void TzbSqlLoopStatement::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlLoopStatement>(aSource);
  // SourceAs accepts either kind of loop, so the exact class is compared as well. The same
  // condition means the opposite in the other kind: WHILE i < 3 copied into a REPEAT would become
  // UNTIL i < 3.
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  // Goes straight to TzbSqlLockNode and past the statement block classes in between. A loop's
  // statements are in FBlock, which is cloned below, and its inherited list is empty.
  TzbSqlLockNode::Assign(aSource);
  FCond = CloneChild(source.FCond, this);
  FBlock = CloneChild(source.FBlock, this);
}

bool TzbSqlLoopStatement::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlLoopStatement*>(aNode);
  // The class test keeps a WHILE and a REPEAT with the same condition and body from being equal.
  return other && other->ClassType() == ClassType() && Identical(FCond, other->FCond) &&
         Identical(FBlock, other->FBlock);
}

// Both kinds of loop store the condition first, even though REPEAT prints its body first; the
// node's class tells them apart.
void TzbSqlLoopStatement::LoadFromStream(TzbSqlPSMReader& aReader) {
  FCond = aReader.ReadChild<TzbSqlCondExp>(this);
  FBlock = aReader.ReadChild<TzbSqlStatementBlock>(this);
}

void TzbSqlLoopStatement::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteChild(aWriter, FCond.get());
  WriteChild(aWriter, FBlock.get());
}

void TzbSqlLoopStatement::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                   bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCond) FCond->Traverse(aCallback, aUserData, aIncludeNested);
  if (FBlock) FBlock->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzbSqlLoopStatement::Bind(bool aPrebinding, TzbSqlContext* aContext) {
  if (FBlock) FBlock->Bind(aPrebinding, aContext);
}

// From i = 5, WHILE i < 3 runs no round, while REPEAT ... UNTIL i >= 3 runs one. From i = 0 with a
// body that adds 1, both run three rounds. The result is the code of the last round, or 0 when
// none ran.
uint32_t TzbSqlLoopStatement::Execute(TzbSqlContext* aContext, bool& aLiveResult,
                                      TzbAbstractCursor*& aCursor, int32_t& aRecordsRead,
                                      int32_t& aRowsAffected) {
  if (!aContext || !FBlock) zbAssertionFailure(__FILE__, __LINE__);
  TzbSqlContext& context = *aContext;
  // REPEAT tests after each round and stops once the condition is True;
  // WHILE tests before and goes on only while it is True.
  const bool testFirst = dynamic_cast<TzbSqlREPEAT*>(this) == nullptr;
  // Unknown and a missing condition both count as not True. That ends a WHILE but keeps a REPEAT
  // going until a BREAK or a nonzero code stops it.
  auto holds = [&] { return FCond && FCond->AsBoolean(aContext) == tsbTrue; };
  uint32_t result = 0;
  for (;;) {
    if (testFirst && !holds()) break;
    bool broken = false;
    {
      // Each round gets a new scope, so BREAK and CONTINUE act on this round only and nothing is
      // carried over from the round before. The condition is evaluated outside it, before the push
      // or after the pop.
      context.PushExecScope(std::make_unique<TzbSqlExecScope>(estLoop));
      TScopePop pop{context};
      result = RunBlock(*FBlock, Database(), context, aLiveResult, aCursor, aRecordsRead,
                        aRowsAffected);
      // Must be read while the round's scope is still in place, because the closing brace pops it;
      // the local carries the answer out to the test below.
      broken = context.BreakCalled();
    }
    // An error code or a BREAK ends the loop before REPEAT's test, so the UNTIL condition is not
    // evaluated any more.
    if (result != 0 || broken) break;
    if (!testFirst && holds()) break;
  }
  return result;
}

bool TzbSqlLoopStatement::RefersTo(const std::string& aTableName) {
  return (FCond && FCond->RefersTo(aTableName)) || (FBlock && FBlock->RefersTo(aTableName));
}

bool TzbSqlLoopStatement::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return (FCond && FCond->RefersTo2(aTableName, aColumnName)) ||
         (FBlock && FBlock->RefersTo2(aTableName, aColumnName));
}

// Stops at the first part that returns true; the body is then left for another call.
bool TzbSqlLoopStatement::Simplify() {
  return (FCond && FCond->Simplify()) || (FBlock && FBlock->Simplify());
}

void TzbSqlLoopStatement::Unbind() {
  if (FCond) FCond->Unbind();
  if (FBlock) FBlock->Unbind();
}

// WHILE and REPEAT share everything but their cloning and their text, and this with BodyText lets
// each put the two parts in its own order.
std::string TzbSqlLoopStatement::CondText() const { return TextOf(FCond.get()); }

std::string TzbSqlLoopStatement::BodyText() const { return TextOf(FBlock.get()); }

std::unique_ptr<TzbSqlNode> TzbSqlWHILE::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlWHILE>(aParent);
  node->Assign(*this);
  return node;
}

std::string TzbSqlWHILE::ToString() const {
  return "WHILE " + CondText() + " DO " + BodyText() + " END WHILE";
}

std::unique_ptr<TzbSqlNode> TzbSqlREPEAT::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlREPEAT>(aParent);
  node->Assign(*this);
  return node;
}

std::string TzbSqlREPEAT::ToString() const {
  return " REPEAT" + BodyText() + " UNTIL " + CondText() + " END REPEAT";
}

// --- Registration ------------------------------------------------------------

namespace {
// These static objects are built when the program loads, one for each concrete statement class
// implemented here. TzbSqlPSMStatement and TzbSqlLoopStatement are left out, since they serve only
// as bases; a new statement class needs its own entry.
TzbSqlNodeRegistration<TzbSqlExecStatement> sRegExec;
TzbSqlNodeRegistration<TzbSqlLogStatement> sRegLog;
TzbSqlNodeRegistration<TzbSqlRETURN> sRegReturn;
TzbSqlNodeRegistration<TzbSqlWHILE> sRegWhile;
TzbSqlNodeRegistration<TzbSqlIfStatement> sRegIf;
TzbSqlNodeRegistration<TzbSqlElseIfBlock> sRegElseIf;
TzbSqlNodeRegistration<TzbSqlBreakStatement> sRegBreak;
TzbSqlNodeRegistration<TzbSqlContinueStatement> sRegContinue;
TzbSqlNodeRegistration<TzbSqlREPEAT> sRegRepeat;
}  // namespace
