// EXECUTE IMMEDIATE, the cursor statements OPEN, FETCH and CLOSE, and USE.
#include "platform/zbFormat.h"
#include "sql/zbsqlCondExp.h"
#include "sql/zbsqlPSM.h"
#include "sql/zbsqlPSMInternal.h"

using namespace zbsqlpsm;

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

// --- OPEN and CLOSE ----------------------------------------------------------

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
