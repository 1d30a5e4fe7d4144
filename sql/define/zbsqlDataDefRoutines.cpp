// Stored procedures, functions and triggers as statement nodes, and the
// assembly statements.
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllTypes.h"
#include "platform/zbFormat.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/define/zbsqlDataDefInternal.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/parse/zbSQLSecrets.h"
#include "sql/exec/zbsqlTableExpDataChange.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"

using namespace zbDataDefDetail;

namespace {

constexpr TzbFieldType kLastFieldType = static_cast<TzbFieldType>(zbFieldTypeCount - 1);

std::unique_ptr<TzbSqlParmDef> NewParm(const std::string& aName, TzbFieldType aDataType, int32_t aDecimals,
                                       int32_t aSize, const std::string& aCharacterSet, int32_t aCodePage,
                                       const std::string& aCollationName, uint32_t aLocale, TzbSqlParmMode aMode,
                                       TzbSqlDefaultType aDefaultType, TzbSqlNode* aDefaultValue) {
  auto parm = std::make_unique<TzbSqlParmDef>();
  parm->NameStr = aName;
  parm->DataType = aDataType;
  parm->Decimals = aDecimals;
  parm->Size = aSize;
  parm->CharacterSet = aCharacterSet;
  parm->CodePage = aCodePage;
  parm->CollationName = aCollationName;
  parm->Locale = aLocale;
  parm->Mode = aMode;
  parm->DefaultType = aDefaultType;
  parm->DefaultValue = aDefaultValue;
  return parm;
}

template <class List>
bool HasParm(const List& aList, const std::string& aName) {
  for (const auto& parm : aList)
    if (SameName(parm->NameStr, aName)) return true;
  return false;
}

// A body block the record needs even when there is none.
void WriteBlock(TzbSqlPSMWriter& aWriter, const TzbSqlStatementBlock* aBlock) {
  if (aBlock) {
    aWriter.WriteNode(*aBlock);
  } else {
    TzbSqlStatementBlock empty(nullptr);
    aWriter.WriteNode(empty);
  }
}

bool BlockRefersTo(TzbSqlStatementBlock* aBlock, const std::string& aTableName) {
  return aBlock && aBlock->RefersTo(aTableName);
}

}  // namespace

void zbSqlCheckRoutineAccess(TzbSqlRootNode& aRoutine, const TzbSqlRoutineCharacteristics& aCharacteristics) {
  if (aCharacteristics.SqlAccess == saNoSQL && !aCharacteristics.IsCLR)
    throw EzbInternalSQLException(std::string("Only CLR routines may specify NO SQL as SQL-data access indication"));
  bool changes = false, queries = false;
  aRoutine.Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        if (dynamic_cast<TzbSqlINSERT*>(aNode) || dynamic_cast<TzbSqlUPDATE*>(aNode) ||
            dynamic_cast<TzbSqlDELETE*>(aNode))
          changes = true;
        if (auto* select = dynamic_cast<TzbSqlSELECT*>(aNode)) {
          queries = true;
          if (!select->TargetTablestr().empty()) changes = true;
        }
      },
      nullptr, true);
  if (changes && aCharacteristics.SqlAccess != saModifiesData)
    throw EzbInternalSQLException(
        std::string("Only routines with MODIFIES SQL DATA in their SQL-data access indicator may invoke INSERT, "
                    "UPDATE, DELETE or SELECT INTO"));
  if (queries && aCharacteristics.SqlAccess != saReadsData && aCharacteristics.SqlAccess != saModifiesData)
    throw EzbInternalSQLException(
        std::string("Only routines with READS or MODIFIES SQL DATA in their SQL-data access indicator may invoke "
                    "SELECT"));
}

// --- The rights of stored code ---------------------------------------------

namespace {

constexpr int64_t kDataDefRoutinesInsufficientRights = 10498;

TzbAbstractSession* DataDefRoutinesSessionOf(TzbSqlDatabaseProxy* aDatabase) {
  TzbAbstractDatabase* database = aDatabase ? aDatabase->ServerDatabase() : nullptr;
  return database ? database->Session() : nullptr;
}

// A local temporary table ("#t", not "##t") lives beside the statement's
// proxy, and a "#" catalogue table is no table of the engine: neither is
// guarded by the engine's rights.
bool DataDefRoutinesProxyLocal(const std::string& aName) {
  return !aName.empty() && aName[0] == '#' && (aName.size() < 2 || aName[1] != '#');
}

[[noreturn]] void DataDefRoutinesRefuse(const char* aWhat, const std::string& aName, const std::string& aWhy) {
  throw EzbInternalSQLException(kDataDefRoutinesInsufficientRights,
                                "Insufficient rights to create the " + std::string(aWhat) + " " + aName + ": " + aWhy);
}

std::string DataDefRoutinesStatementText(TzbSqlNode* aNode) {
  TzbSqlNode* statement = dynamic_cast<TzbSqlRootNode*>(aNode) ? aNode : aNode->Owner();
  std::string text = statement ? statement->ToString() : std::string();
  // The statements that print nothing of themselves.
  if (text.empty() && dynamic_cast<TzbSqlCREATEALIAS*>(statement)) text = "CREATE ALIAS";
  if (text.empty() && dynamic_cast<TzbSqlALTERALIAS*>(statement)) text = "ALTER ALIAS";
  if (text.empty() && dynamic_cast<TzbSqlDROPALIAS*>(statement)) text = "DROP ALIAS";
  if (text.empty() && statement) text = statement->ClassName();
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  return text;
}

}  // namespace

void zbSqlLoadStoredCodeRights(TzbSqlStoredCodeRights& aRights, TzbSqlPSMDictionary& aDictionary,
                               TzbSqlRoutineKind aKind, const std::string& aName) {
  aRights.Creator = aDictionary.Creator(aKind, aName);
  aRights.Rights = zbCreatorRights(DataDefRoutinesSessionOf(aDictionary.Database()), aRights.Creator);
  aRights.Loaded = true;
}

TzbSqlStoredCodeScope::TzbSqlStoredCodeScope(const TzbSqlStoredCodeRights& aRights, TzbSqlDatabaseProxy* aDatabase) {
  if (aRights.Loaded) fScope.emplace(DataDefRoutinesSessionOf(aDatabase), aRights.Rights, aRights.Creator);
}

void zbSqlCheckStoredCodeRights(TzbSqlDatabaseProxy* aDatabase, const std::u16string& aSource,
                                std::initializer_list<TzbSqlNode*> aBodies, bool aWrites, const char* aWhat,
                                const std::string& aName) {
  if (!zbSqlSecretsOf(aSource).Values.empty())
    throw EzbInternalSQLException("The " + std::string(aWhat) + " " + aName +
                                  " cannot be stored: its text holds a key or password (SET PASSWORDS, "
                                  "SYSTEMPASSWORD or ENCRYPT WITH), which a stored text would keep in clear");
  TzbAbstractSession* session = DataDefRoutinesSessionOf(aDatabase);
  const TzbCodeRights rights = zbSessionRights(session);
  if (aWrites && rights.Checked && !rights.Write)
    DataDefRoutinesRefuse(aWhat, aName, "a trigger takes part in every write of its table, and CREATE TRIGGER needs "
                                        "the right to write it");
  auto classify = [&](TzbSqlNode* aNode) {
    auto* statement = dynamic_cast<TzbSqlRootNode*>(aNode);
    // Stored code made, dropped or switched to by a body meets the rights
    // when that statement runs.
    if (dynamic_cast<TzbSqlCREATEPROC*>(aNode) || dynamic_cast<TzbSqlCREATEFUNC*>(aNode) ||
        dynamic_cast<TzbSqlCREATETRIGGER*>(aNode) || dynamic_cast<TzbSqlCREATEVIEW*>(aNode) ||
        dynamic_cast<TzbSqlDROPROUTINE*>(aNode) || dynamic_cast<TzbSqlDROPTRIGGER*>(aNode) ||
        dynamic_cast<TzbSqlDROPVIEW*>(aNode) || dynamic_cast<TzbSqlUseAlias*>(aNode))
      return;
    const char* need = nullptr;
    if (auto* alias = dynamic_cast<TzbSqlCREATEALIAS*>(aNode); alias || dynamic_cast<TzbSqlALTERALIAS*>(aNode)) {
      // A login whose rights are not checked keeps its aliases inside the
      // database roots; the path is the statement's literal.
      const std::string path =
          alias ? alias->FAliasPath.Str() : static_cast<TzbSqlALTERALIAS*>(aNode)->FAliasPath.Str();
      auto* engine = session ? dynamic_cast<TzbServerEngine*>(session->ServerEngine()) : nullptr;
      if (rights.RootsOnly && engine && !path.empty() && path[0] != '#' &&
          engine->seCheckClientPath(path, "stored code of user \"" + session->UserName() + "\"") != 0)
        DataDefRoutinesRefuse(aWhat, aName,
                              "its statement names a folder outside the database roots: " +
                                  DataDefRoutinesStatementText(aNode));
      need = "administrator";
    } else if (dynamic_cast<TzbSqlDROPALIAS*>(aNode) || dynamic_cast<TzbSqlAlterSystemPassword*>(aNode) ||
               dynamic_cast<TzbsqlCREATEASSEMBLY*>(aNode) || dynamic_cast<TzbsqlDROPASSEMBLY*>(aNode)) {
      need = "administrator";
    } else if (auto* create = dynamic_cast<TzbSqlCREATETABLE*>(aNode)) {
      if (!DataDefRoutinesProxyLocal(create->FTableName.Str())) need = "administrator";
    } else if (auto* drop = dynamic_cast<TzbSqlDROPTABLE*>(aNode)) {
      if (!DataDefRoutinesProxyLocal(drop->FTableName.Str())) need = "administrator";
    } else if (auto* index = dynamic_cast<TzbSqlCREATEINDEX*>(aNode)) {
      if (!DataDefRoutinesProxyLocal(index->FTableName.Str())) need = "administrator";
    } else if (auto* dropIndex = dynamic_cast<TzbSqlDROPINDEX*>(aNode)) {
      if (!DataDefRoutinesProxyLocal(dropIndex->FTableName.Str())) need = "administrator";
    } else if (statement && statement->IsDDLStatement()) {
      need = "administrator";
    } else if (auto* insert = dynamic_cast<TzbSqlINSERT*>(aNode)) {
      if (!DataDefRoutinesProxyLocal(insert->TableNameStr())) need = "write";
    } else if (dynamic_cast<TzbSqlUPDATE*>(aNode) || dynamic_cast<TzbSqlDELETE*>(aNode)) {
      need = "write";
    } else if (auto* select = dynamic_cast<TzbSqlSELECT*>(aNode);
               select && !select->TargetTablestr().empty() && !DataDefRoutinesProxyLocal(select->TargetTablestr())) {
      // SELECT INTO a table builds it.
      need = "administrator";
    } else if (auto* table = dynamic_cast<TzbSqlTableRef*>(aNode)) {
      const std::string name = table->TablenameStr();
      if (!name.empty() && !DataDefRoutinesProxyLocal(name) && zbCompareTextAscii(name, "NEW") != 0 &&
          zbCompareTextAscii(name, "OLD") != 0)
        need = "read";
    }
    if (!need || !rights.Checked) return;
    const bool allowed = need[0] == 'a' ? rights.Admin : need[0] == 'w' ? rights.Write : rights.Read;
    if (!allowed)
      DataDefRoutinesRefuse(aWhat, aName,
                            "its statement needs " + std::string(need) + " rights: " +
                                DataDefRoutinesStatementText(aNode));
  };
  // Some statements do not visit themselves: every statement of a block is
  // looked at too, since every statement stands in one.
  auto check = [&](TzbSqlNode* aNode, TObject*) {
    classify(aNode);
    if (auto* block = dynamic_cast<TzbSqlStatementBlock*>(aNode))
      for (int32_t i = 0; i < block->StatementCount(); ++i) classify(block->Statement(i));
  };
  for (TzbSqlNode* body : aBodies)
    if (body) body->Traverse(check, nullptr, true);
}

void zbSqlCheckStoredCodeOwner(TzbSqlDatabaseProxy* aDatabase, TzbSqlPSMDictionary& aDictionary,
                               TzbSqlRoutineKind aKind, const std::string& aName, const char* aWhat) {
  TzbAbstractSession* session = DataDefRoutinesSessionOf(aDatabase);
  const TzbCodeRights rights = zbSessionRights(session);
  if (!rights.Checked || rights.Admin) return;
  const TzbCodeCreator creator = aDictionary.Creator(aKind, aName);
  if (creator.Kind == TzbCodeCreator::ccUser && creator == zbSessionCreator(session)) return;
  throw EzbInternalSQLException(kDataDefRoutinesInsufficientRights,
                                "Insufficient rights to drop the " + std::string(aWhat) + " " + aName +
                                    ": it was created by another user");
}

// --- TzbSqlCREATEPROC --------------------------------------------------------

TzbSqlCREATEPROC::TzbSqlCREATEPROC(TzbSqlNode* aParent) : TzbSqlCREATE(aParent) {}

TzbSqlCREATEPROC::~TzbSqlCREATEPROC() = default;

std::string TzbSqlCREATEPROC::DatabaseNameStr() const { return DatabaseNameOf(*this, FDatabaseName); }

void TzbSqlCREATEPROC::AddParam(const std::string& aName, TzbFieldType aDataType, int32_t aDecimals, int32_t aSize,
                                const std::string& aCharacterSet, int32_t aCodePage,
                                const std::string& aCollationName, uint32_t aLocale, TzbSqlParmMode aMode,
                                TzbSqlDefaultType aDefaultType, std::unique_ptr<TzbSqlNode> aDefaultValue) {
  if (HasParm(fParmList, aName))
    throw EzbInternalSQLException("Duplicate name in parameter list:\"%s\" %s", {aName, ProcNameLoc()});
  fParmList.push_back(NewParm(aName, aDataType, aDecimals, aSize, aCharacterSet, aCodePage, aCollationName,
                              aLocale, aMode, aDefaultType, aDefaultValue.get()));
  fParmDefaults.push_back(std::move(aDefaultValue));
}

TzbSqlParmDef* TzbSqlCREATEPROC::GetParm(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= ProcParmCount()) throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return fParmList[static_cast<size_t>(aIndex)].get();
}

uint32_t TzbSqlCREATEPROC::Execute(TzbSqlContext* aContext, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  if (zbSqlNoProcessingDepth() > 0)
    throw EzbInternalSQLException(std::string("CREATE PROCEDURE not supported in no processing mode"));
  const std::string name = ProcNameStr();
  zbSqlCheckRoutineAccess(*this, FCharacteristics);
  if (FCharacteristics.NullBehavior != nbNone)
    throw EzbInternalSQLException(std::string("Procedures may not specify a Null-call clause"));
  TzbSqlDatabaseProxy* own = Database();
  if (!own) NotImplementedError(ClassName() + ".Execute without a database");
  zbSqlCheckStoredCodeRights(own, FSource, {FBlock.get()}, false, "procedure", name);
  TzbSqlDatabaseProxy* target = own->GetDatabase(DatabaseNameStr());
  TzbSqlPSMDictionary* routines = target ? target->PsmDictionary() : nullptr;
  if (!routines) throw EzbSqlPSMException(std::string("No stored procedure table exists for this database"));
  TzbSqlPSMDictionaryHold hold(*routines);
  if (routines->FunctionExists(name))
    throw EzbSqlPSMException("A function with the name %s already exists", {name});
  if (routines->ProcedureExists(name))
    throw EzbSqlPSMException("A procedure with the name %s already exists", {name});
  TzbLocaleDescriptor* locale = aContext ? aContext->DefaultStringLiteralLocale() : nullptr;
  FDefaultStringLocale = locale ? locale->Locale() : 0;
  fStringLocale.reset();
  routines->StoredProcsResolver().StoreProcedure(target, name, DescriptionStr(), FSource, *this);
  return 0;
}

TzbFastStringListIC& TzbSqlCREATEPROC::BuildLocalList() {
  if (FLocals) return *FLocals;
  auto locals = zbDataDefDetail::RoutineLocals(fParmList, FBlock.get());
  FLocals = std::move(locals);
  return *FLocals;
}

uint32_t TzbSqlCREATEPROC::ExecuteBody(TzbSqlContext* aContext, IzbTypedVariantList* aArgs, bool& aLiveResult,
                                       TzbAbstractCursor*& aCursor, int32_t& aRecordsRead,
                                       int32_t& aRowsAffected) {
  aRecordsRead = 0;
  aRowsAffected = 0;
  if (!aContext) zbAssertionFailure(__FILE__, __LINE__);
  const TzbSqlCallLevel level("procedure", ProcNameStr());
  if (FDefaultStringLocale != 0 && !fStringLocale) {
    fStringLocale = std::make_unique<TzbLocaleDescriptor>(nullptr);
    fStringLocale->SetLocale(FDefaultStringLocale);
  }
  TzbSqlContext context(aContext->DatabaseProxy(), aContext->StartDateTime(), fStringLocale.get());
  context.ExecDirect = aContext->ExecDirect;
  // A USE inside the body lasts until the call ends.
  TzbSqlDatabaseProxy* bound = Database();
  const std::string defaultDatabase = bound ? bound->DefaultDatabaseStr() : std::string();
  struct TRestore {
    TzbSqlDatabaseProxy* Proxy;
    const std::string& Name;
    ~TRestore() {
      if (Proxy) Proxy->SetDefaultDatabaseName(Name);
    }
  } restore{bound, defaultDatabase};
  context.DefineLocals(BuildLocalList());
  const int32_t count = ProcParmCount();
  if (aArgs)
    for (int32_t i = 0; i < count; ++i) context.SetValue(fParmList[static_cast<size_t>(i)]->NameStr, aArgs->GetValue(i), nullptr);
  if (!FBlock) return 0;
  context.PushExecScope(std::make_unique<TzbSqlExecScope>(estMainBlock));
  struct TPop {
    TzbSqlContext& C;
    ~TPop() { C.PopExecScope(); }
  } pop{context};
  const TzbSqlStoredCodeScope rights(FCodeRights, aContext->DatabaseProxy());
  const uint32_t result = FBlock->Execute(&context, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  if (aArgs)
    for (int32_t i = 0; i < count; ++i) {
      const TzbSqlParmDef& parm = *fParmList[static_cast<size_t>(i)];
      if (parm.Mode == pmOut || parm.Mode == pmInOut) aArgs->SetValueOnly(i, context.GetValue(parm.NameStr));
    }
  return result;
}

void TzbSqlCREATEPROC::Assign(const TzbSqlNode&) { NotImplementedError(""); }

std::unique_ptr<TzbSqlNode> TzbSqlCREATEPROC::Clone(TzbSqlNode*) const { NotImplementedError(""); }

bool TzbSqlCREATEPROC::Equals(const TzbSqlNode*) const { NotImplementedError(""); }

void TzbSqlCREATEPROC::LoadFromStream(TzbSqlPSMReader& aReader) {
  TLossyScope lossy(aReader);
  fParmList.clear();
  fParmDefaults.clear();
  FStreamVersion = aReader.ReadInt();
  FDefaultStringLocale = aReader.Version() >= 2 ? static_cast<uint32_t>(aReader.ReadInt()) : 0;
  ReadName(aReader, FProcName);
  ReadWideName(aReader, FDescription);
  // Each entry holds at least its nine fixed fields.
  const int32_t count = aReader.ReadCount(36);
  for (int32_t i = 0; i < count; ++i) {
    const std::string name = aReader.ReadLString();
    const TzbFieldType type = ReadEnum(aReader, kLastFieldType);
    const int32_t size = aReader.ReadInt();
    const int32_t decimals = aReader.ReadInt();
    const TzbSqlParmMode mode = ReadEnum(aReader, pmInOut);
    const std::string characterSet = aReader.ReadLString();
    const std::string collation = aReader.ReadLString();
    const uint32_t locale = static_cast<uint32_t>(aReader.ReadInt());
    const int32_t codePage = aReader.ReadInt();
    if (HasParm(fParmList, name)) aReader.StreamError("a parameter named twice");
    AddParam(name, type, decimals, size, characterSet, codePage, collation, locale, mode, dtNull, nullptr);
  }
  FBlock = aReader.ReadChild<TzbSqlStatementBlock>(this);
  FSource = aReader.ReadWString();
  FCharacteristics = TzbSqlRoutineCharacteristics();
  FCharacteristics.NullBehavior = ReadEnum(aReader, nbCalledWithNulls);
  FCharacteristics.SqlAccess = ReadEnum(aReader, saModifiesData);
  if (!lossy.Lossy()) return;
  // The body as its source states it, not as the older record kept it.
  const std::unique_ptr<TRecompiled> again = Recompile(FSource, *this, "procedure", FProcName.Str());
  FBlock = StreamCopy(static_cast<const TzbSqlCREATEPROC&>(*again->Statement).FBlock.get(), this);
}

void TzbSqlCREATEPROC::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(zbVersionNumber);
  aWriter.WriteInt(static_cast<int32_t>(FDefaultStringLocale));
  WriteName(aWriter, FProcName);
  WriteWideName(aWriter, FDescription);
  aWriter.WriteInt(ProcParmCount());
  for (const auto& parm : fParmList) {
    aWriter.WriteLString(parm->NameStr);
    aWriter.WriteInt(parm->DataType);
    aWriter.WriteInt(parm->Size);
    aWriter.WriteInt(parm->Decimals);
    aWriter.WriteInt(parm->Mode);
    aWriter.WriteLString(parm->CharacterSet);
    aWriter.WriteLString(parm->CollationName);
    aWriter.WriteInt(static_cast<int32_t>(parm->Locale));
    aWriter.WriteInt(parm->CodePage);
  }
  WriteBlock(aWriter, FBlock.get());
  aWriter.WriteWString(FSource);
  aWriter.WriteInt(FCharacteristics.NullBehavior);
  aWriter.WriteInt(FCharacteristics.SqlAccess);
}

std::string TzbSqlCREATEPROC::ToString() const {
  std::string text = "CREATE PROCEDURE " + FProcName.Str() + "(";
  for (size_t i = 0; i < fParmList.size(); ++i) text += (i ? ", " : "") + fParmList[i]->NameStr;
  return text + ") AS " + (FBlock ? FBlock->ToString() : std::string());
}

void TzbSqlCREATEPROC::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FBlock) FBlock->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzbSqlCREATEPROC::SetDatabase(TzbSqlDatabaseProxy* aDatabase) {
  TzbSqlCREATE::SetDatabase(aDatabase);
  if (FBlock) FBlock->SetDatabase(aDatabase);
}

bool TzbSqlCREATEPROC::Simplify() { return FBlock && FBlock->Simplify(); }

void TzbSqlCREATEPROC::Unbind() {
  if (FBlock) FBlock->Unbind();
}

bool TzbSqlCREATEPROC::RefersTo(const std::string& aTableName) { return BlockRefersTo(FBlock.get(), aTableName); }

bool TzbSqlCREATEPROC::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return FBlock && FBlock->RefersTo2(aTableName, aColumnName);
}

// --- TzbSqlCREATEFUNC --------------------------------------------------------

TzbSqlCREATEFUNC::TzbSqlCREATEFUNC(TzbSqlNode* aParent) : TzbSqlAbstractFunc(aParent) {}

TzbSqlCREATEFUNC::~TzbSqlCREATEFUNC() { ReleaseResultTable(); }

std::string TzbSqlCREATEFUNC::DatabaseNameStr() const { return DatabaseNameOf(*this, FDatabaseName); }

void TzbSqlCREATEFUNC::AddParam(const std::string& aName, TzbFieldType aDataType, int32_t aDecimals, int32_t aSize,
                                const std::string& aCharacterSet, int32_t aCodePage,
                                const std::string& aCollationName, uint32_t aLocale,
                                TzbSqlDefaultType aDefaultType, std::unique_ptr<TzbSqlNode> aDefaultValue) {
  if (HasParm(fParms, aName))
    throw EzbInternalSQLException("Duplicate name in parameter list:\"%s\" %s", {aName, FuncNameLoc()});
  fParms.push_back(NewParm(aName, aDataType, aDecimals, aSize, aCharacterSet, aCodePage, aCollationName, aLocale,
                           pmIn, aDefaultType, aDefaultValue.get()));
  fParmDefaults.push_back(std::move(aDefaultValue));
  AddParm(fParms.back().get());
}

void TzbSqlCREATEFUNC::Clear() {
  // The parameters stay: the base's list points at them and cannot be emptied.
  ReleaseResultTable();
  fLocals.reset();
  FResultDef.reset();
  FValueExp.reset();
  FBlock.reset();
  FSelect.reset();
  FSource.clear();
  FIsTableFunction = false;
  FCharacteristics = TzbSqlRoutineCharacteristics{nbNone, saNoSQL, false, false};
}

TzbSqlNode* TzbSqlCREATEFUNC::Body() const {
  if (FBlock) return FBlock.get();
  if (FValueExp) return FValueExp.get();
  return FSelect.get();
}

void TzbSqlCREATEFUNC::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCREATEFUNC>(aSource);
  if (ParmCount() > 0) NotImplementedError(ClassName() + ".Assign over parameters");
  TzbSqlLockNode::Assign(aSource);
  Clear();
  SetFuncNameStr(source.FuncNameStr());
  CopyName(FDatabaseName, source.FDatabaseName);
  SetReturnType(source.ReturnType(), source.ReturnDecimals(), const_cast<TzbSqlCREATEFUNC&>(source).ReturnSize(),
                source.ReturnCharacterSet(), source.ReturnCodePage(), source.ReturnCollationName(),
                source.ReturnLocale());
  FIsTableFunction = source.FIsTableFunction;
  if (source.FBlock)
    FBlock = CloneChild(source.FBlock, this);
  else if (source.FValueExp)
    FValueExp = CloneChild(source.FValueExp, this);
  else if (source.FSelect)
    FSelect = CloneChild(source.FSelect, this);
  for (size_t i = 0; i < source.fParms.size(); ++i) {
    const TzbSqlParmDef& parm = *source.fParms[i];
    AddParam(parm.NameStr, parm.DataType, parm.Decimals, parm.Size, parm.CharacterSet, parm.CodePage,
             parm.CollationName, parm.Locale, parm.DefaultType, CloneChild(source.fParmDefaults[i], nullptr));
  }
  FSource = source.FSource;
  FCharacteristics = source.FCharacteristics;
}

std::unique_ptr<TzbSqlNode> TzbSqlCREATEFUNC::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCREATEFUNC>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlCREATEFUNC::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlCREATEFUNC*>(aNode);
  if (!o || !SameName(FuncNameStr(), o->FuncNameStr()) || !SameName(DatabaseNameStr(), o->DatabaseNameStr()) ||
      FIsTableFunction != o->FIsTableFunction || !NodesIdentical(FValueExp.get(), o->FValueExp.get()) ||
      !NodesIdentical(FSelect.get(), o->FSelect.get()) || !NodesIdentical(FBlock.get(), o->FBlock.get()) ||
      fParms.size() != o->fParms.size())
    return false;
  for (size_t i = 0; i < fParms.size(); ++i)
    if (!zbSqlParmDefsEqual(*fParms[i], *o->fParms[i])) return false;
  return true;
}

void TzbSqlCREATEFUNC::LoadFromStream(TzbSqlPSMReader& aReader) {
  if (ParmCount() > 0) aReader.StreamError("a function read over its parameters");
  TLossyScope lossy(aReader);
  Clear();
  FStreamVersion = aReader.ReadInt();
  SetFuncNameStr(aReader.ReadLString());
  SetDescriptionStr(zbUtf16ToUtf8(aReader.ReadWString()));
  const int32_t count = aReader.ReadCount(32);
  for (int32_t i = 0; i < count; ++i) {
    const std::string name = aReader.ReadLString();
    const TzbFieldType type = ReadEnum(aReader, kLastFieldType);
    const int32_t size = aReader.ReadInt();
    const int32_t decimals = aReader.ReadInt();
    const std::string characterSet = aReader.ReadLString();
    const std::string collation = aReader.ReadLString();
    const uint32_t locale = static_cast<uint32_t>(aReader.ReadInt());
    const int32_t codePage = aReader.ReadInt();
    if (HasParm(fParms, name)) aReader.StreamError("a parameter named twice");
    AddParam(name, type, decimals, size, characterSet, codePage, collation, locale, dtNull, nullptr);
  }
  const TzbFieldType returnType = ReadEnum(aReader, kLastFieldType);
  const int32_t returnSize = aReader.ReadInt();
  const int32_t returnDecimals = aReader.ReadInt();
  SetReturnType(returnType, returnDecimals, returnSize, {}, 0, {}, 0);
  FBlock = ReadOptChild<TzbSqlStatementBlock>(aReader, this);
  FValueExp = ReadOptChild<TzbSqlCondExp>(aReader, this);
  FSelect = ReadOptChild<TzbSqlSELECT>(aReader, this);
  FSource = aReader.ReadWString();
  FCharacteristics = TzbSqlRoutineCharacteristics();
  FCharacteristics.NullBehavior = ReadEnum(aReader, nbCalledWithNulls);
  FCharacteristics.SqlAccess = ReadEnum(aReader, saModifiesData);
  FCharacteristics.IsDeterministic = aReader.ReadBool();
  FDatabaseName = TzbSqlName();
  if (aReader.Version() >= 2) {
    ReadName(aReader, FDatabaseName);
    FIsTableFunction = aReader.ReadBool();
  }
  fIntrinsic = false;
  if (!lossy.Lossy()) return;
  // The body as its source states it, not as the older record kept it.
  const std::unique_ptr<TRecompiled> again = Recompile(FSource, *this, "function", FuncNameStr());
  const auto& function = static_cast<const TzbSqlCREATEFUNC&>(*again->Statement);
  FBlock = StreamCopy(function.FBlock.get(), this);
  FValueExp = StreamCopy(function.FValueExp.get(), this);
  FSelect = StreamCopy(function.FSelect.get(), this);
}

void TzbSqlCREATEFUNC::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(zbVersionNumber);
  aWriter.WriteLString(FuncNameStr());
  aWriter.WriteWString(zbUtf8ToUtf16(DescriptionStr()));
  aWriter.WriteInt(static_cast<int32_t>(fParms.size()));
  for (const auto& parm : fParms) {
    aWriter.WriteLString(parm->NameStr);
    aWriter.WriteInt(parm->DataType);
    aWriter.WriteInt(parm->Size);
    aWriter.WriteInt(parm->Decimals);
    aWriter.WriteLString(parm->CharacterSet);
    aWriter.WriteLString(parm->CollationName);
    aWriter.WriteInt(static_cast<int32_t>(parm->Locale));
    aWriter.WriteInt(parm->CodePage);
  }
  aWriter.WriteInt(ReturnType());
  aWriter.WriteInt(const_cast<TzbSqlCREATEFUNC*>(this)->ReturnSize());
  aWriter.WriteInt(ReturnDecimals());
  aWriter.WriteNodeOpt(FBlock.get());
  aWriter.WriteNodeOpt(FValueExp.get());
  aWriter.WriteNodeOpt(FSelect.get());
  aWriter.WriteWString(FSource);
  aWriter.WriteInt(FCharacteristics.NullBehavior);
  aWriter.WriteInt(FCharacteristics.SqlAccess);
  aWriter.WriteBool(FCharacteristics.IsDeterministic);
  WriteName(aWriter, FDatabaseName);
  aWriter.WriteBool(FIsTableFunction);
}

std::string TzbSqlCREATEFUNC::ToString() const { return "TzbSqlCREATEFUNC.ToString - not impl"; }

void TzbSqlCREATEFUNC::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (TzbSqlNode* body = Body()) body->Traverse(aCallback, aUserData, aIncludeNested);
}

bool TzbSqlCREATEFUNC::RefersTo(const std::string& aTableName) {
  if (FBlock) return FBlock->RefersTo(aTableName);
  if (auto* value = dynamic_cast<TzbSqlCondExp*>(FValueExp.get())) return value->RefersTo(aTableName);
  if (auto* query = dynamic_cast<TzbSqlRootNode*>(FSelect.get())) return query->RefersTo(aTableName);
  return false;
}

bool TzbSqlCREATEFUNC::Simplify() {
  if (FBlock) return FBlock->Simplify();
  // The body's value is a value, not a row filter.
  if (auto* value = dynamic_cast<TzbSqlCondExp*>(FValueExp.get())) return value->Simplify();
  if (auto* query = dynamic_cast<TzbSqlRootNode*>(FSelect.get())) return query->Simplify();
  return false;
}

void TzbSqlCREATEFUNC::Unbind() {
  if (FBlock) FBlock->Unbind();
  if (auto* value = dynamic_cast<TzbSqlCondExp*>(FValueExp.get())) value->Unbind();
  if (auto* query = dynamic_cast<TzbSqlRootNode*>(FSelect.get())) query->Unbind();
}


// --- Assemblies --------------------------------------------------------------

void TzbsqlCREATEASSEMBLY::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbsqlCREATEASSEMBLY>(aSource);
  TzbSqlLockNode::Assign(aSource);
  fAssemblyType = source.fAssemblyType;
  CopyName(fAssemblyName, source.fAssemblyName);
  CopyName(fAssemblyPath, source.fAssemblyPath);
}

std::unique_ptr<TzbSqlNode> TzbsqlCREATEASSEMBLY::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbsqlCREATEASSEMBLY>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbsqlCREATEASSEMBLY::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbsqlCREATEASSEMBLY*>(aNode);
  return o && fAssemblyType == o->fAssemblyType && fAssemblyName.Str() == o->fAssemblyName.Str() &&
         fAssemblyPath.Str() == o->fAssemblyPath.Str();
}

void TzbsqlCREATEASSEMBLY::LoadFromStream(TzbSqlPSMReader& aReader) {
  fAssemblyType = zbUtf16ToUtf8(aReader.ReadWString());
  ReadWideName(aReader, fAssemblyName);
  ReadWideName(aReader, fAssemblyPath);
}

void TzbsqlCREATEASSEMBLY::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteWString(zbUtf8ToUtf16(fAssemblyType));
  WriteWideName(aWriter, fAssemblyName);
  WriteWideName(aWriter, fAssemblyPath);
}

std::string TzbsqlCREATEASSEMBLY::ToString() const {
  return "CREATE " + fAssemblyType + " ASSEMBLY " + fAssemblyName.Str() + " FROM '" + fAssemblyPath.Str() + "'";
}

void TzbsqlDROPASSEMBLY::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbsqlDROPASSEMBLY>(aSource);
  TzbSqlLockNode::Assign(aSource);
  CopyName(fAssemblyName, source.fAssemblyName);
  fCheckExists = source.fCheckExists;
}

std::unique_ptr<TzbSqlNode> TzbsqlDROPASSEMBLY::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbsqlDROPASSEMBLY>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbsqlDROPASSEMBLY::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbsqlDROPASSEMBLY*>(aNode);
  return o && fAssemblyName.Str() == o->fAssemblyName.Str();
}

void TzbsqlDROPASSEMBLY::LoadFromStream(TzbSqlPSMReader& aReader) {
  ReadWideName(aReader, fAssemblyName);
  fCheckExists = aReader.Version() >= 2 && aReader.ReadBool();
}

void TzbsqlDROPASSEMBLY::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteWideName(aWriter, fAssemblyName);
  aWriter.WriteBool(fCheckExists);
}

std::string TzbsqlDROPASSEMBLY::ToString() const {
  return std::string("DROP ASSEMBLY ") + (fCheckExists ? " IF EXISTS " : "") + fAssemblyName.Str();
}

namespace {
TzbSqlNodeRegistration<TzbSqlCREATEFUNC> sRegCreateFunc;
TzbSqlNodeRegistration<TzbSqlCREATEPROC> sRegCreateProc;
TzbSqlNodeRegistration<TzbSqlCREATETRIGGER> sRegCreateTrigger;
TzbSqlNodeRegistration<TzbsqlCREATEASSEMBLY> sRegCreateAssembly;
TzbSqlNodeRegistration<TzbsqlDROPASSEMBLY> sRegDropAssembly;
}  // namespace
