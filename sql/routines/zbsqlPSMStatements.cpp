// The transaction statements, ASSERT TABLE, TRY / CATCH and SIGNAL at tree
// level.
#include "platform/zbFormat.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/routines/zbsqlPSMInternal.h"

using namespace zbsqlpsm;

// --- Transactions ------------------------------------------------------------

void TzbSqlBeginTransaction::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlBeginTransaction>(aSource);
  TzbSqlLockNode::Assign(aSource);
  fSnapshot = source.fSnapshot;
}

std::unique_ptr<TzbSqlNode> TzbSqlBeginTransaction::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlBeginTransaction>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlBeginTransaction::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlBeginTransaction*>(aNode);
  return other && other->fSnapshot == fSnapshot;
}

// A record written before snapshot transactions existed has no payload.
void TzbSqlBeginTransaction::LoadFromStream(TzbSqlPSMReader& aReader) {
  fSnapshot = aReader.Version() >= 2 && aReader.ReadBool();
}

void TzbSqlBeginTransaction::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteBool(fSnapshot);
}

void TzbSqlCommitTransaction::Assign(const TzbSqlNode& aSource) {
  SourceAs<TzbSqlCommitTransaction>(aSource);
  TzbSqlLockNode::Assign(aSource);
}

std::unique_ptr<TzbSqlNode> TzbSqlCommitTransaction::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCommitTransaction>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlCommitTransaction::Equals(const TzbSqlNode* aNode) const {
  return dynamic_cast<const TzbSqlCommitTransaction*>(aNode) != nullptr;
}

void TzbSqlRollbackTransaction::Assign(const TzbSqlNode& aSource) {
  SourceAs<TzbSqlRollbackTransaction>(aSource);
  TzbSqlLockNode::Assign(aSource);
}

std::unique_ptr<TzbSqlNode> TzbSqlRollbackTransaction::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlRollbackTransaction>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlRollbackTransaction::Equals(const TzbSqlNode* aNode) const {
  return dynamic_cast<const TzbSqlRollbackTransaction*>(aNode) != nullptr;
}

// --- ASSERT TABLE ------------------------------------------------------------

void TzbSqlAssertion::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlAssertion>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FTableName1.SetStr(source.TableName1Str());
  FTableName2.SetStr(source.TableName2Str());
  FIgnoreOrder = source.FIgnoreOrder;
}

std::unique_ptr<TzbSqlNode> TzbSqlAssertion::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlAssertion>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlAssertion::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlAssertion*>(aNode);
  return other && SameText(other->TableName1Str(), TableName1Str()) &&
         SameText(other->TableName2Str(), TableName2Str()) && other->FIgnoreOrder == FIgnoreOrder;
}

void TzbSqlAssertion::LoadFromStream(TzbSqlPSMReader& aReader) {
  FTableName1.SetStr(aReader.ReadLString());
  FTableName2.SetStr(aReader.ReadLString());
  FIgnoreOrder = aReader.ReadBool();
}

void TzbSqlAssertion::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(TableName1Str());
  aWriter.WriteLString(TableName2Str());
  aWriter.WriteBool(FIgnoreOrder);
}

std::string TzbSqlAssertion::ToString() const {
  return "ASSERT TABLE " + TableName1Str() + " = " + TableName2Str() +
         (FIgnoreOrder ? " IGNORE ORDER" : "");
}

bool TzbSqlAssertion::RefersTo(const std::string& aTableName) {
  return SameText(TableName1Str(), aTableName) || SameText(TableName2Str(), aTableName);
}

// --- CATCH -------------------------------------------------------------------

TzbSqlCatchBlock::~TzbSqlCatchBlock() = default;

void TzbSqlCatchBlock::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCatchBlock>(aSource);
  FCatchPhrase = CloneChild(source.FCatchPhrase, this);
  FHandler = CloneChild(source.FHandler, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlCatchBlock::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCatchBlock>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlCatchBlock::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlCatchBlock*>(aNode);
  return other && Identical(FCatchPhrase, other->FCatchPhrase) &&
         Identical(FHandler, other->FHandler);
}

void TzbSqlCatchBlock::LoadFromStream(TzbSqlPSMReader& aReader) {
  FCatchPhrase = aReader.ReadChild<TzbSqlCondExp>(this);
  FHandler = ReadOptChild<TzbSqlStatementBlock>(aReader, this);
}

void TzbSqlCatchBlock::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteChild(aWriter, FCatchPhrase.get());
  aWriter.WriteNodeOpt(FHandler.get());
}

bool TzbSqlCatchBlock::Simplify() {
  if (FHandler) return FHandler->Simplify();
  return FCatchPhrase && FCatchPhrase->Simplify();
}

bool TzbSqlCatchBlock::RefersTo(const std::string& aTableName) {
  return (FCatchPhrase && FCatchPhrase->RefersTo(aTableName)) ||
         (FHandler && FHandler->RefersTo(aTableName));
}

bool TzbSqlCatchBlock::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return (FCatchPhrase && FCatchPhrase->RefersTo2(aTableName, aColumnName)) ||
         (FHandler && FHandler->RefersTo2(aTableName, aColumnName));
}

void TzbSqlCatchBlock::Unbind() {
  if (FHandler) FHandler->Unbind();
  if (FCatchPhrase) FCatchPhrase->Unbind();
}

// --- TRY ---------------------------------------------------------------------

TzbSqlTRY::~TzbSqlTRY() = default;

void TzbSqlTRY::AddCatchBlock(std::unique_ptr<TzbSqlCatchBlock> aCatchBlock) {
  if (aCatchBlock) FCatchBlocks.push_back(std::move(aCatchBlock));
}

TzbSqlCatchBlock* TzbSqlTRY::GetCatchBlock(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= CatchBlockCount())
    throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return FCatchBlocks[static_cast<size_t>(aIndex)].get();
}

void TzbSqlTRY::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlTRY>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FCatchBlocks.clear();
  FProtectedBlock.reset();
  for (const auto& block : source.FCatchBlocks) FCatchBlocks.push_back(CloneChild(block, this));
  FProtectedBlock = CloneChild(source.FProtectedBlock, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlTRY::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlTRY>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlTRY::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlTRY*>(aNode);
  if (!other || !Identical(FProtectedBlock, other->FProtectedBlock) ||
      other->CatchBlockCount() != CatchBlockCount())
    return false;
  for (size_t i = 0; i < FCatchBlocks.size(); ++i)
    if (!FCatchBlocks[i]->Equals(other->FCatchBlocks[i].get())) return false;
  return true;
}

void TzbSqlTRY::LoadFromStream(TzbSqlPSMReader& aReader) {
  FCatchBlocks.clear();
  FProtectedBlock = aReader.ReadChild<TzbSqlStatementBlock>(this);
  const int32_t count = aReader.ReadCount(zbSqlPSMNodeRecord::HeaderSize);
  for (int32_t i = 0; i < count; ++i)
    FCatchBlocks.push_back(aReader.ReadChild<TzbSqlCatchBlock>(this));
}

void TzbSqlTRY::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteChild(aWriter, FProtectedBlock.get());
  aWriter.WriteInt(CatchBlockCount());
  for (const auto& block : FCatchBlocks) aWriter.WriteNode(*block);
}

std::string TzbSqlTRY::ToString() const {
  std::string text = "TRY " + TextOf(FProtectedBlock.get());
  for (const auto& block : FCatchBlocks) text += block->ToString();
  return text + "END";
}

void TzbSqlTRY::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FProtectedBlock) FProtectedBlock->Traverse(aCallback, aUserData, aIncludeNested);
  for (auto& block : FCatchBlocks) block->Traverse(aCallback, aUserData, aIncludeNested);
}

bool TzbSqlTRY::RefersTo(const std::string& aTableName) {
  if (FProtectedBlock && FProtectedBlock->RefersTo(aTableName)) return true;
  for (auto& block : FCatchBlocks)
    if (block->RefersTo(aTableName)) return true;
  return false;
}

bool TzbSqlTRY::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  if (FProtectedBlock && FProtectedBlock->RefersTo2(aTableName, aColumnName)) return true;
  for (auto& block : FCatchBlocks)
    if (block->RefersTo2(aTableName, aColumnName)) return true;
  return false;
}

bool TzbSqlTRY::Simplify() {
  if (FProtectedBlock && FProtectedBlock->Simplify()) return true;
  for (auto& block : FCatchBlocks)
    if (block->Simplify()) return true;
  return false;
}

void TzbSqlTRY::Unbind() {
  if (FProtectedBlock) FProtectedBlock->Unbind();
  for (auto& block : FCatchBlocks) block->Unbind();
}

// --- SIGNAL ------------------------------------------------------------------

TzbSqlTHROW::~TzbSqlTHROW() = default;

void TzbSqlTHROW::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlTHROW>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FExceptionTextExp = CloneChild(source.FExceptionTextExp, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlTHROW::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlTHROW>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlTHROW::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlTHROW*>(aNode);
  return other && Identical(FExceptionTextExp, other->FExceptionTextExp);
}

void TzbSqlTHROW::LoadFromStream(TzbSqlPSMReader& aReader) {
  FExceptionTextExp = aReader.ReadChild<TzbSqlSimpleExpression>(this);
}

void TzbSqlTHROW::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteChild(aWriter, FExceptionTextExp.get());
}

std::string TzbSqlTHROW::ToString() const { return "SIGNAL " + TextOf(FExceptionTextExp.get()); }

void TzbSqlTHROW::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                           bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FExceptionTextExp) FExceptionTextExp->Traverse(aCallback, aUserData, aIncludeNested);
}

bool TzbSqlTHROW::Simplify() { return FExceptionTextExp && FExceptionTextExp->Simplify(); }

void TzbSqlTHROW::Unbind() {
  if (FExceptionTextExp) FExceptionTextExp->Unbind();
}

namespace {
TzbSqlNodeRegistration<TzbSqlBeginTransaction> sRegBegin;
TzbSqlNodeRegistration<TzbSqlCommitTransaction> sRegCommit;
TzbSqlNodeRegistration<TzbSqlRollbackTransaction> sRegRollback;
TzbSqlNodeRegistration<TzbSqlAssertion> sRegAssertion;
TzbSqlNodeRegistration<TzbSqlCatchBlock> sRegCatch;
TzbSqlNodeRegistration<TzbSqlTHROW> sRegThrow;
TzbSqlNodeRegistration<TzbSqlTRY> sRegTry;
}  // namespace
