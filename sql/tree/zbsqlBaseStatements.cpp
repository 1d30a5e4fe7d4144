// The node-level parts of statement blocks and the batch:
// what the tree, the stream and the builder need of them.
#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"
#include "sql/tree/zbsqlBase.h"

// --- TzbSqlStatementBlock ----------------------------------------------------

TzbSqlStatementBlock::~TzbSqlStatementBlock() { Clear(); }

TzbSqlRootNode* TzbSqlStatementBlock::Statement(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= StatementCount())
    throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return ssbStatements[static_cast<size_t>(aIndex)].get();
}

void TzbSqlStatementBlock::AddStatement(std::unique_ptr<TzbSqlRootNode> aStatement) {
  // A null statement is dropped, because the other methods call through the stored pointers
  // without testing them.
  if (aStatement) ssbStatements.push_back(std::move(aStatement));
}

void TzbSqlStatementBlock::Clear() {
  std::vector<std::unique_ptr<TzbSqlRootNode>> statements;
  // The statements are moved out first, so the block already counts as empty while they are being
  // destroyed. The loop then destroys them in order from the first to the last, which the vector's
  // own destructor does not promise.
  statements.swap(ssbStatements);
  for (auto& statement : statements) statement.reset();
}

// Reaches the statements present at the time of the call. AddStatement() does not pass the
// database on, so a statement added later has to be given it separately.
void TzbSqlStatementBlock::SetDatabase(TzbSqlDatabaseProxy* aDatabase) {
  TzbSqlRootNode::SetDatabase(aDatabase);
  for (auto& statement : ssbStatements) statement->SetDatabase(aDatabase);
}

namespace {

std::unique_ptr<TzbSqlRootNode> CloneStatement(const TzbSqlRootNode& aStatement,
                                               TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlNode> copy = aStatement.Clone(aParent);
  // Clone() returns the base type. The cast relies on each statement's Clone() giving a node of
  // its own class, and the released pointer goes straight into the new owner.
  return std::unique_ptr<TzbSqlRootNode>(static_cast<TzbSqlRootNode*>(copy.release()));
}

}  // namespace

// aSource must be a different block, since Clear() would empty it before the copying starts. The
// copies get this block as their parent.
void TzbSqlStatementBlock::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlStatementBlock>(aSource);
  TzbSqlLockNode::Assign(aSource);
  Clear();
  for (const auto& statement : source.ssbStatements) AddStatement(CloneStatement(*statement, this));
  // A copy of an ATOMIC block must stay atomic.
  ssbAtomic = source.ssbAtomic;
}

std::unique_ptr<TzbSqlNode> TzbSqlStatementBlock::Clone(TzbSqlNode* aParent) const {
  // Creates exactly this class, so a derived class needs its own Clone(), as TzbSqlBlock has.
  auto block = std::make_unique<TzbSqlStatementBlock>(aParent);
  block->Assign(*this);
  return block;
}

bool TzbSqlStatementBlock::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlStatementBlock*>(aNode);
  // Equal counts are required first, which also makes every index of the loop valid in the other
  // block. The statements are then compared position by position, so the same statements in
  // another order are not equal.
  if (!other || other->StatementCount() != StatementCount()) return false;
  for (size_t i = 0; i < ssbStatements.size(); ++i)
    if (!other->ssbStatements[i]->Equals(ssbStatements[i].get())) return false;
  return true;
}

void TzbSqlStatementBlock::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  // Each statement needs at least 2 bytes, so a count that cannot fit is refused before the loop:
  // 1000 statements with 500 bytes left would need 2000. The order of count, statements and flag
  // must match SaveToStream().
  const int32_t count = aReader.ReadCount(2);
  for (int32_t i = 0; i < count; ++i) AddStatement(aReader.ReadChild<TzbSqlRootNode>(this));
  ssbAtomic = aReader.ReadBool();
}

void TzbSqlStatementBlock::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(StatementCount());
  for (const auto& statement : ssbStatements) aWriter.WriteNode(*statement);
  aWriter.WriteBool(ssbAtomic);
}

std::string TzbSqlStatementBlock::ToString() const {
  std::string text;
  for (const auto& statement : ssbStatements) text += statement->ToString() + "; ";
  return text;
}

void TzbSqlStatementBlock::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                    bool aIncludeNested) {
  // The block is reported before its statements, so a callback meets a parent ahead of its
  // children.
  aCallback(this, aUserData);
  for (auto& statement : ssbStatements) statement->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzbSqlStatementBlock::Bind(bool aPrebinding, TzbSqlContext* aContext) {
  for (auto& statement : ssbStatements) statement->Bind(aPrebinding, aContext);
}

void TzbSqlStatementBlock::Unbind() {
  for (auto& statement : ssbStatements) statement->Unbind();
}

// Stops at the first statement that refers to the table; an empty block refers to none.
bool TzbSqlStatementBlock::RefersTo(const std::string& aTableName) {
  for (auto& statement : ssbStatements)
    if (statement->RefersTo(aTableName)) return true;
  return false;
}

bool TzbSqlStatementBlock::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  for (auto& statement : ssbStatements)
    if (statement->RefersTo2(aTableName, aColumnName)) return true;
  return false;
}

// Ends at the first statement that returns true, so the ones after it are not tried in that call.
// False means that every statement was asked and none returned true.
bool TzbSqlStatementBlock::Simplify() {
  for (auto& statement : ssbStatements)
    if (statement->Simplify()) return true;
  return false;
}

// --- TzbSqlBlock -------------------------------------------------------------

void TzbSqlBlock::SetParameter(int32_t aIndex, const Variant& aValue, TzbLocaleDescriptor* aLocale,
                               TzbFieldType aFieldType) {
  if (sbParmCount == 0)
    throw EzbInternalSQLException("Error: Attempt to set parameter on non-parameterized query");
  // The slots are made on the first call, all sbParmCount of them, so parameters can be set in any
  // order. A slot not yet set holds a default TParameter.
  if (!sbParmList) sbParmList = std::make_unique<std::vector<TParameter>>(static_cast<size_t>(sbParmCount));
  if (aIndex < 0 || aIndex >= static_cast<int32_t>(sbParmList->size()))
    throw EzbInternalSQLException("Parameter index %d out of range", {aIndex});
  (*sbParmList)[static_cast<size_t>(aIndex)] = TParameter{aValue, aLocale, aFieldType};
}

Variant TzbSqlBlock::GetParameter(int32_t aIndex) const {
  // Reading before the first SetParameter() gives this same error even when the query does have
  // parameters, because the slots do not exist yet.
  if (sbParmCount == 0 || !sbParmList)
    throw EzbInternalSQLException("Error: Attempt to get parameter on non-parameterized query");
  if (aIndex < 0 || aIndex >= static_cast<int32_t>(sbParmList->size()))
    throw EzbInternalSQLException("Parameter index %d out of range", {aIndex});
  return (*sbParmList)[static_cast<size_t>(aIndex)].Value;
}

void TzbSqlBlock::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlBlock>(aSource);
  TzbSqlLockNode::Assign(aSource);
  Clear();
  for (const auto& statement : source.ssbStatements) AddStatement(CloneStatement(*statement, this));
}

std::unique_ptr<TzbSqlNode> TzbSqlBlock::Clone(TzbSqlNode* aParent) const {
  auto block = std::make_unique<TzbSqlBlock>(aParent);
  block->Assign(*this);
  return block;
}

bool TzbSqlBlock::Equals(const TzbSqlNode* aNode) const {
  // The cast comes first so that a plain statement block with the same statements does not count
  // as equal to a batch.
  return dynamic_cast<const TzbSqlBlock*>(aNode) && TzbSqlStatementBlock::Equals(aNode);
}

std::string TzbSqlBlock::ToString() const {
  std::string text;
  // Ends each statement with a bare semicolon, where the base class adds a blank after it.
  for (const auto& statement : ssbStatements) text += statement->ToString() + ";";
  return text;
}

// The gate for evaluating a batch as one expression: an empty batch or one with several statements
// raises an error, so front() is reached with exactly one statement.
TzbSqlRootNode& TzbSqlBlock::SingleStatement() const {
  if (ssbStatements.size() != 1) throw EzbInternalSQLException("Stand-alone SQL statement expected");
  return *ssbStatements.front();
}

// Answers false where SingleStatement() would raise, so it can be asked of any batch before
// EvaluateWhere() is called.
bool TzbSqlBlock::WhereIsValidFilterStatement() {
  return ssbStatements.size() == 1 && ssbStatements.front()->WhereIsValidFilterStatement();
}

TzbSqlTriStateBool TzbSqlBlock::EvaluateWhere(TzbSqlContext* aContext) {
  return SingleStatement().EvaluateWhere(aContext);
}

Variant TzbSqlBlock::EvaluateFirst(TzbSqlContext* aContext) {
  return SingleStatement().EvaluateFirst(aContext);
}

void TzbSqlBlock::BindWhere(TzbSqlContext* aContext) {
  // Binds the first statement alone and does nothing for an empty batch. The demand for a single
  // statement is made later, in EvaluateWhere().
  if (!ssbStatements.empty()) ssbStatements.front()->BindWhere(aContext);
}

namespace {
// Both classes are registered because WriteNode() stores the name of the actual class, and the
// reader must find that same name.
TzbSqlNodeRegistration<TzbSqlStatementBlock> sRegStatementBlock;
TzbSqlNodeRegistration<TzbSqlBlock> sRegBlock;
}  // namespace
