// The tree builder: Compile replays the recorded decision codes through the
// grammar and builds the batch, its directives, the per-statement options and
// one node per statement. SET PASSWORDS is built here; the other statements
// are stand-ins until their builders come, and ENABLE / DISABLE build
// nothing.
#include "foundation/zbllErrorCodes.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/access/zbsqlBasePasswords.h"
#include "sql/builder/zbSQLParseInternal.h"
#include "sql/exec/zbsqlTableExpDataChange.h"

namespace {

// Statement codes (the alternatives of Statement) the builder treats itself.
constexpr int32_t kCreateCode = 4;
constexpr int32_t kDropCode = 5;
constexpr int32_t kAlterCode = 6;
constexpr int32_t kStartTransactionCode = 19;
constexpr int32_t kCommitCode = 20;
constexpr int32_t kRollbackCode = 21;
constexpr int32_t kSetPasswordsCode = 24;
constexpr int32_t kEnableCode = 31;
// ALTER's alternative that changes no table, view or routine.
constexpr int32_t kAlterSystemPasswordCode = 2;

}  // namespace

// --- TzbSQLParser ------------------------------------------------------------

// Defined with the tree builder: the parser owns the batch it built.
TzbSQLParser::~TzbSQLParser() = default;

TzbSqlBlock* TzbSQLParser::Compile() {
  FRootNode.reset();
  if (ParsedCodeCount() < 0) throw EzbInternalSQLException("Compile needs a successful parse");
  BeginReplay();
  FRoutineBodyDepth = FInRoutineBody ? 1 : 0;
  struct TEndReplay {
    TzbSQLParser& Parser;
    ~TEndReplay() {
      Parser.EndReplay();
      Parser.FRoutineBodyDepth = 0;
    }
  } endReplay{*this};
  std::unique_ptr<TzbSqlBlock> block = TzbSqlTreeBuilder(*this).SqlBatch();
  if (CodePtr != ParsedCodeCount() || TokenPtr != ParsedTokenEnd())
    ReplayMismatch("codes or tokens left over after the batch");
  FRootNode = std::move(block);
  return FRootNode.get();
}

std::unique_ptr<TzbSqlBlock> TzbSQLParser::TakeRootNode() noexcept { return std::move(FRootNode); }

void TzbSQLParser::ReplayMismatch(const std::string& aWhat) const {
  throw EzbInternalSQLException("Internal error: the decision codes do not match the tokens (" +
                                aWhat + ")");
}

void TzbSQLParser::NestedTooDeepError() const {
  throw EzbInternalSQLException(zbErr::NotSupported, "Statement too deeply nested%s",
                                {zbTokenLocation(TokenList()->TokenPtr(std::max(TokenPosition() - 1, 0)))});
}

void TzbSQLParser::CheckSetPasswordsAllowed() const {
  if (FRoutineBodyDepth > 0)
    throw EzbInternalSQLException(
        "SET PASSWORDS is not allowed in the body of a procedure, function or trigger" +
        zbTokenLocation(FTokens->TokenPtr(TokenPtr)));
}

// --- TzbSqlStandInStatement --------------------------------------------------

TzbSqlStandInStatement::TzbSqlStandInStatement(TzbSqlNode* aParent, int32_t aKind,
                                               PTokenRecord aFirst, PTokenRecord aLast,
                                               bool aIsDDL)
    : TzbSqlRootNode(aParent), ssiKind(aKind), ssiFirst(aFirst), ssiLast(aLast), ssiIsDDL(aIsDDL) {}

TzbSqlStandInStatement::~TzbSqlStandInStatement() = default;

void TzbSqlStandInStatement::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlStandInStatement>(aSource);
  TzbSqlLockNode::Assign(aSource);
  ssiKind = source.ssiKind;
  ssiFirst = source.ssiFirst;
  ssiLast = source.ssiLast;
  ssiIsDDL = source.ssiIsDDL;
}

std::unique_ptr<TzbSqlNode> TzbSqlStandInStatement::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlStandInStatement>(aParent, ssiKind, ssiFirst, ssiLast, ssiIsDDL);
  node->Assign(*this);
  return node;
}

bool TzbSqlStandInStatement::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlStandInStatement*>(aNode);
  return other && other->ssiKind == ssiKind && other->ToString() == ToString();
}

void TzbSqlStandInStatement::LoadFromStream(TzbSqlPSMReader&) {
  NotImplementedError(ClassName() + ".LoadFromStream");
}

void TzbSqlStandInStatement::SaveToStream(TzbSqlPSMWriter&) const {
  NotImplementedError(ClassName() + ".SaveToStream");
}

std::string TzbSqlStandInStatement::ToString() const {
  if (!ssiFirst || !ssiLast) return {};
  const char16_t* end = ssiLast->BufferStart + ssiLast->Len2;
  if (end < ssiFirst->BufferStart) return {};
  return zbUtf16ToUtf8(std::u16string_view(ssiFirst->BufferStart,
                                           static_cast<size_t>(end - ssiFirst->BufferStart)));
}

uint32_t TzbSqlStandInStatement::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&,
                                         int32_t&) {
  NotImplementedError(ClassName() + ".Execute");
}

TzbSqlTransactionRole TzbSqlStandInStatement::TransactionRole() const {
  if (ssiKind == kStartTransactionCode) return trBegin;
  if (ssiKind == kCommitCode || ssiKind == kRollbackCode) return trEnd;
  return trNone;
}

// --- TzbSqlTreeBuilder -------------------------------------------------------

bool TzbSqlTreeBuilder::Sign() {
  bool plus = false;
  p.Choice([&] { return plus = p.ExpectToken(tkPlus); }, tkMinus);
  return plus;
}

PTokenRecord TzbSqlTreeBuilder::PassToken(int32_t aKind) {
  p.ExpectToken(aKind);
  return p.CurTokenPtr();
}

std::unique_ptr<TzbSqlBlock> TzbSqlTreeBuilder::SqlBatch() {
  auto block = std::make_unique<TzbSqlBlock>(nullptr);
  TzbSqlFeatureSwitches features;
  auto directive = [&] {
    return p.Choice(
        [&] {
          p.ExpectToken(tkHashL);
          block->SetLogging(Sign());
          return true;
        },
        [&] {
          p.ExpectToken(tkHashT);
          block->SetTimeoutStr(PassToken(tkUnsignedIntegerLiteral));
          return true;
        },
        [&] {
          p.ExpectToken(tkHashOPT);
          p.ExpectToken(tkColonColon);
          g.SqlIdentifier();
          PTokenRecord group = p.CurTokenPtr();
          p.ExpectToken(tkColonColon);
          g.SqlIdentifier();
          PTokenRecord item = p.CurTokenPtr();
          PTokenRecord value = nullptr;
          p.Opt([&] {
            p.ExpectToken(tkEqual);
            value = PassToken(tkCharacterStringLiteral);
            return true;
          });
          block->AddSwitch(group, item, value);
          return true;
        },
        [&] {
          p.ExpectToken(tkHashV);
          block->SetVerboseLogging(Sign());
          return true;
        },
        [&] {
          p.ExpectToken(tkHashF);
          g.SqlName();
          std::string name = zbTokenText(p.CurTokenPtr());
          features.push_back(TzbSqlFeatureSwitch{std::move(name), Sign()});
          return true;
        });
  };
  p.Rep(directive);
  block->SetFeatureSwitches(&features);
  p.List(
      [&] {
        BatchEntry(*block);
        return true;
      },
      tkSemicolon);
  p.Opt(tkSemicolon);
  p.ExpectToken(tkEof);
  return block;
}

void TzbSqlTreeBuilder::BatchEntry(TzbSqlBlock& aBlock) {
  p.Opt([&] {
    bool copyBlobs = false;
    bool useIndexes = true;
    bool allowSimplification = true;
    p.Rep([&] {
      return p.Choice(
          [&] {
            p.ExpectToken(tkHashB);
            copyBlobs = Sign();
            return true;
          },
          [&] {
            p.ExpectToken(tkHashI);
            useIndexes = Sign();
            return true;
          },
          [&] {
            p.ExpectToken(tkHashS);
            allowSimplification = Sign();
            return true;
          });
    });
    // Options exist only at batch level; an entry that builds nothing drops them.
    std::unique_ptr<TzbSqlRootNode> statement = Statement(&aBlock);
    if (statement) {
      statement->SetUseIndexes(useIndexes);
      statement->SetAllowSimplification(allowSimplification);
      statement->SetCopyBlobs(copyBlobs);
    }
    // Constant rows for the table of the INSERT just before join that
    // statement, when both run under the same options.
    if (auto* insert = dynamic_cast<TzbSqlINSERT*>(statement.get()))
      if (MergeInsert(aBlock, *insert)) statement.reset();
    if (statement) aBlock.AddStatement(std::move(statement));
    return true;
  });
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::Statement(TzbSqlNode* aParent) {
  TzbSQLParser::TReplayLevel level(p);
  const int32_t code = p.ReplayChoice(TzbSqlGrammar::kStatementKinds);
  switch (code) {
    case kSetPasswordsCode: return SetPasswordsStatement(aParent);
    case kEnableCode: g.EnableStatement(); return nullptr;
    case 0:
    case 1:
    case 2:
    case 8: return QueryOrDataChangeStatement(code, aParent);
    case kCreateCode:
    case kDropCode:
    case kAlterCode: return DefinitionStatement(code, aParent);
    default: return ProceduralStatement(code, aParent);
  }
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::SetPasswordsStatement(TzbSqlNode* aParent) {
  p.CheckSetPasswordsAllowed();
  auto node = std::make_unique<TzbSqlSetPasswords>(aParent);
  p.ExpectToken(tkSET);
  p.ExpectToken(tkPASSWORDS);
  p.Opt([&] {
    node->SetMode(spReplaceWithList);
    p.Opt([&] {
      return p.Choice(
          [&] {
            node->SetMode(spAddList);
            return p.ExpectToken(tkADD);
          },
          [&] {
            node->SetMode(spRemoveList);
            return p.ExpectToken(tkREMOVE);
          });
    });
    return p.List(
        [&] {
          node->AddPassword(PassToken(tkCharacterStringLiteral));
          return true;
        },
        tkComma);
  });
  return node;
}

std::unique_ptr<TzbSqlRootNode> TzbSqlTreeBuilder::StandIn(int32_t aKind, TzbSqlNode* aParent) {
  const int32_t firstToken = p.TokenPosition();
  const int32_t firstCode = p.CodePosition();
  g.StatementKind(aKind);
  bool ddl = aKind == kCreateCode || aKind == kDropCode || aKind == kAlterCode;
  // ALTER's own choice is the first code its replay read.
  if (aKind == kAlterCode && p.FCodes[static_cast<size_t>(firstCode)] == kAlterSystemPasswordCode)
    ddl = false;
  TTokenList& tokens = *p.TokenList();
  return std::make_unique<TzbSqlStandInStatement>(aParent, aKind, tokens.TokenPtr(firstToken),
                                                  p.CurTokenPtr(), ddl);
}
