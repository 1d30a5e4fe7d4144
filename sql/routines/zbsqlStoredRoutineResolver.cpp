// The stored-routine resolver and the trigger resolver.
#include "sql/routines/zbsqlStoredRoutineResolver.h"

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllStreams.h"
#include "platform/zbRtl.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/access/zbsqlBasePasswords.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/routines/zbsqlRoutineNodes.h"
#include "sql/routines/zbsqlPSMDictionary.h"

namespace {

// SET PASSWORDS keeps its passwords in its record: a routine holding one
// would store them in clear. The builder refuses it in a body; a tree built
// any other way is refused here. It can only stand in a statement block, and
// does not visit itself, so the blocks' statements are looked at.
void RefuseStoredPasswords(const TzbSqlNode& aNode, const std::string& aName) {
  bool found = false;
  const_cast<TzbSqlNode&>(aNode).Traverse(
      [&found](TzbSqlNode* aVisited, TObject*) {
        if (auto* block = dynamic_cast<TzbSqlStatementBlock*>(aVisited))
          for (int32_t i = 0; i < block->StatementCount(); ++i)
            if (dynamic_cast<TzbSqlSetPasswords*>(block->Statement(i))) found = true;
      },
      nullptr, true);
  if (found)
    throw EzbInternalSQLException("The routine %s cannot be stored: SET PASSWORDS is not allowed in its body",
                                  {aName});
}

// The node's whole record, written apart from the dictionary: whatever the
// stream cannot hold raises here, before the add step begins.
std::unique_ptr<TzbMemoryStream> RecordOf(const TzbSqlNode& aNode, const std::string& aName) {
  RefuseStoredPasswords(aNode, aName);
  auto record = std::make_unique<TzbMemoryStream>();
  TzbSqlPSMWriter writer(*record);
  writer.WriteNode(aNode);
  record->SetPosition(0);
  return record;
}

// Begin, copy the record, end. A failure between the steps drops the target
// stream, and the dictionary stores nothing.
template <class Begin, class End>
void StoreRecord(TzbMemoryStream& aRecord, Begin&& aBegin, End&& aEnd) {
  std::unique_ptr<TStream> target = aBegin();
  if (aRecord.Size() > 0) target->WriteBuffer(aRecord.Memory(), aRecord.Size());
  aEnd(*target);
}

// One node read from aStream under aParent; it must be a T.
template <class T>
std::unique_ptr<TzbSqlRootNode> ReadRoutine(TStream& aStream, TzbSqlNode* aParent, const char* aKind,
                                            const std::string& aName) {
  TzbSqlPSMReader reader(aStream);
  std::unique_ptr<TzbSqlNode> node = reader.ReadNode(aParent);
  auto* routine = dynamic_cast<T*>(node.get());
  if (!routine)
    throw EzbInternalSQLException(
        zbErr::IncompatibleStream, "Incompatible stream: the stored %s %s holds %s where %s belongs",
        {std::string(aKind), aName, node ? "a record of " + node->ClassName() : std::string("no node"),
         T::StaticClass()->ClassName()});
  node.release();
  return std::unique_ptr<TzbSqlRootNode>(routine);
}

}  // namespace

TzbStoredProcsResolver::TzbStoredProcsResolver(TComponent* aOwner, TzbSqlPSMDictionary& aDictionary)
    : TzbBaseFunctionStorage(aOwner), spDictionary(aDictionary) {
  SetStorageInfo("Stored Procedure Storage");
  SetSqlName("StoredProcs");
  SetDisplayName("StoredProcs");
  SetCanRemove(false);
  SetShowUI(false);
}

TzbStoredProcsResolver::~TzbStoredProcsResolver() = default;

TzbSqlPSMDictionary& TzbStoredProcsResolver::DictionaryFor(TzbSqlDatabaseProxy* aDatabase) const {
  if (aDatabase != spDictionary.Database())
    throw EAssertionFailed("The routines of another database are not kept by this resolver");
  return spDictionary;
}

void TzbStoredProcsResolver::StoreProcedure(TzbSqlDatabaseProxy* aDatabase, const std::string& aProcName,
                                            const std::string& aProcDescription, const std::u16string& aSource,
                                            const TzbSqlCREATEPROC& aNewProc) {
  TzbSqlPSMDictionary& dictionary = DictionaryFor(aDatabase);
  TzbSqlPSMDictionaryHold hold(dictionary);
  std::unique_ptr<TzbMemoryStream> record = RecordOf(aNewProc, aProcName);
  StoreRecord(
      *record, [&] { return dictionary.ProcedureAddBegin(aProcName); },
      [&](TStream& aStream) { dictionary.ProcedureAddEnd(aProcName, aProcDescription, aSource, aStream); });
}

void TzbStoredProcsResolver::StoreGlobalFunction(TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName,
                                                 const std::string& aDescription, const std::u16string& aSource,
                                                 const TzbSqlCREATEFUNC& aNewFunc) {
  TzbSqlPSMDictionary& dictionary = DictionaryFor(aDatabase);
  TzbSqlPSMDictionaryHold hold(dictionary);
  std::unique_ptr<TzbMemoryStream> record = RecordOf(aNewFunc, aFuncName);
  StoreRecord(
      *record, [&] { return dictionary.FunctionAddBegin(aFuncName); },
      [&](TStream& aStream) { dictionary.FunctionAddEnd(aFuncName, aDescription, aSource, aStream); });
}

void TzbStoredProcsResolver::StoreTrigger(TzbSqlDatabaseProxy* aDatabase, const std::string& aTriggerName,
                                          const std::string& aTargetTableName, const std::string& aDescription,
                                          const std::u16string& aSource, const TzbSqlCREATETRIGGER& aNewProc) {
  TzbSqlPSMDictionary& dictionary = DictionaryFor(aDatabase);
  TzbSqlPSMDictionaryHold hold(dictionary);
  std::unique_ptr<TzbMemoryStream> record = RecordOf(aNewProc, aTriggerName);
  StoreRecord(
      *record, [&] { return dictionary.TriggerAddBegin(aTriggerName); },
      [&](TStream& aStream) {
        dictionary.TriggerAddEnd(aTriggerName, aTargetTableName, aDescription, aSource, aStream);
      });
}

TzbBaseSqlFunction* TzbStoredProcsResolver::AddFunction(
    TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName, const std::string& aDescription,
    const std::string& aSource, const std::string& /*aReference*/, const std::string& /*aSyntax*/,
    const std::string& /*aExample*/, TzbSqlFunctionType /*aType*/, TzbSqlFuncRef aNewFunc, bool aStore) {
  if (!aStore) return nullptr;
  const auto* function = dynamic_cast<const TzbSqlCREATEFUNC*>(aNewFunc.Get());
  if (!function) throw EInvalidCast();
  StoreGlobalFunction(aDatabase, aFuncName, aDescription, zbUtf8ToUtf16(aSource), *function);
  return nullptr;
}

void TzbStoredProcsResolver::DeleteFunction(TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName) {
  if (!aDatabase) return;
  TzbSqlPSMDictionary& dictionary = DictionaryFor(aDatabase);
  TzbSqlPSMDictionaryHold hold(dictionary);
  dictionary.FunctionDrop(aFuncName);
}

void TzbStoredProcsResolver::DeleteProcedure(TzbSqlDatabaseProxy* aDatabase, const std::string& aProcName) {
  TzbSqlPSMDictionary& dictionary = DictionaryFor(aDatabase);
  TzbSqlPSMDictionaryHold hold(dictionary);
  dictionary.ProcedureDrop(aProcName);
}

void TzbStoredProcsResolver::DeleteTrigger(TzbSqlDatabaseProxy* aDatabase, const std::string& aTriggerName) {
  TzbSqlPSMDictionary& dictionary = DictionaryFor(aDatabase);
  TzbSqlPSMDictionaryHold hold(dictionary);
  dictionary.TriggerDrop(aTriggerName);
}

std::unique_ptr<TzbSqlRootNode> TzbStoredProcsResolver::LoadProcedure(TzbSqlDatabaseProxy* aDatabase,
                                                                      const std::string& aProcName,
                                                                      TzbSqlNode* aParent, bool aSilent) {
  TzbSqlPSMDictionary& dictionary = DictionaryFor(aDatabase);
  TzbSqlPSMDictionaryHold hold(dictionary);
  // The load streams are freed when the node has been read or has failed.
  // Each session's dictionary has a lock of its own, so another session may
  // drop the routine between the check and the load: then it does not exist.
  if (dictionary.ProcedureExists(aProcName)) {
    std::unique_ptr<TStream> stream;
    try {
      stream = dictionary.ProcedureLoadBegin(aProcName);
    } catch (...) {
      if (dictionary.ProcedureExists(aProcName)) throw;
    }
    if (stream) {
      std::unique_ptr<TzbSqlRootNode> node = ReadRoutine<TzbSqlCREATEPROC>(*stream, aParent, "procedure", aProcName);
      zbSqlLoadStoredCodeRights(static_cast<TzbSqlCREATEPROC&>(*node).FCodeRights, dictionary,
                                TzbSqlRoutineKind::Procedure, aProcName);
      return node;
    }
  }
  if (dictionary.FunctionExists(aProcName)) {
    std::unique_ptr<TStream> stream;
    try {
      stream = dictionary.FunctionLoadBegin(aProcName);
    } catch (...) {
      if (dictionary.FunctionExists(aProcName)) throw;
    }
    if (stream) {
      std::unique_ptr<TzbSqlRootNode> node = ReadRoutine<TzbSqlCREATEFUNC>(*stream, aParent, "function", aProcName);
      zbSqlLoadStoredCodeRights(static_cast<TzbSqlCREATEFUNC&>(*node).FCodeRights, dictionary,
                                TzbSqlRoutineKind::Function, aProcName);
      return node;
    }
  }
  if (aSilent) return nullptr;
  throw EzbInternalSQLException("A stored procedure with the name %s does not exist", {aProcName});
}

std::atomic<int64_t> zbSqlStoredFunctionLookups{0};

TzbSqlFuncRef TzbStoredProcsResolver::LookupFunction(const std::string& aFuncName, TzbSqlNode* aParent,
                                                     TzbBaseSqlFunctionResolver*& aStorage) {
  aStorage = nullptr;
  zbSqlStoredFunctionLookups.fetch_add(1, std::memory_order_relaxed);
  std::unique_ptr<TzbSqlRootNode> node = LoadProcedure(Database(), aFuncName, aParent, true);
  if (!node) return TzbSqlFuncRef();
  auto* function = dynamic_cast<TzbSqlCREATEFUNC*>(node.get());
  if (!function) throw EzbInternalSQLException("Stored procedures can not be called this way");
  node.release();
  // From here the caller's reference frees the node.
  TzbSqlFuncRef result(function);
  aStorage = this;
  return result;
}

TzbTriggerResolver::~TzbTriggerResolver() = default;
