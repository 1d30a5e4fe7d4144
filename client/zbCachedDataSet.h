#pragma once
// The cached dataset: copies the records of a source dataset into a
// temporary table of its own database and lets the program browse and edit
// that copy. With an update object, every insert, modify and delete made on
// the copy is answered by an update handler that writes the change back to
// the source's database; the SQL update handler runs one prepared statement
// per kind of change. Two engine extenders make the link: one on the cache
// database maps cache table names to handlers, one on each cursor opened on
// a cache table passes its record changes to the handler. A handler that
// fails makes the change on the cache fail with its error.
//
// Parameters of the update statements (":name"): "sourceparam$X" and
// "param$X" are values of the source's or the update object's parameter X,
// taken once when the handler is made; "old$F" and "new$F" the old or new
// value of field F; any other name is a field, its new value for modify and
// insert and its old value for delete. Prefixes are compared without case.

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/zbTable.h"
#include "dictionary/zbsdServerServices.h"

class TzbCachedDataSet;
class TzbBaseUpdateHandler;

enum TzbCachedDataSetOption : uint8_t { cdsoCopyIndices, cdsoSetVisibleFields };
using TzbCachedDataSetOptions = TzbEnumSet<TzbCachedDataSetOption, uint8_t>;

enum TzbTargetDatabase : uint8_t { tdSameAsSourceDataSet, tdSameAsCachedDataSet, tdSpecified };
enum TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };

// Makes the handlers that write a cached dataset's changes back.
class TzbBaseUpdateObject : public TzbComponent {
  ZB_CLASS(TzbBaseUpdateObject, TzbComponent)

 public:
  explicit TzbBaseUpdateObject(TComponent* aOwner = nullptr) : TzbComponent(aOwner) {}
  // Handlers always work on the source dataset's database: the setter
  // ignores the value.
  TzbTargetDatabase TargetDatabase() const noexcept { return tdSameAsSourceDataSet; }
  virtual void SetTargetDatabase(TzbTargetDatabase) {}
  // A new, started handler for aDataSet.
  virtual std::unique_ptr<TzbBaseUpdateHandler> CreateUpdateHandler(TzbCachedDataSet* aDataSet) = 0;
};

class TzbSqlUpdateObject : public TzbBaseUpdateObject {
  ZB_CLASS(TzbSqlUpdateObject, TzbBaseUpdateObject)

 public:
  explicit TzbSqlUpdateObject(TComponent* aOwner = nullptr) : TzbBaseUpdateObject(aOwner) {}
  TStringList& ModifySql() noexcept { return suoSqlText[ukModify]; }
  TStringList& InsertSql() noexcept { return suoSqlText[ukInsert]; }
  TStringList& DeleteSql() noexcept { return suoSqlText[ukDelete]; }
  std::string suoGetSql(TUpdateKind aUpdateKind) const { return suoSqlText[aUpdateKind].Text(); }
  void suoSetSql(TUpdateKind aUpdateKind, const std::string& aValue) { suoSqlText[aUpdateKind].SetText(aValue); }
  TParams& Params() noexcept { return suoParams; }
  void SetParams(const TParams& aValue) { suoParams.AssignValues(aValue); }
  std::unique_ptr<TzbBaseUpdateHandler> CreateUpdateHandler(TzbCachedDataSet* aDataSet) override;

 private:
  std::array<TStringList, 3> suoSqlText;
  TParams suoParams;
};

// Answers the record changes of a cache table; raises to refuse one.
class TzbBaseUpdateHandler {
 public:
  TzbBaseUpdateHandler(TzbBaseUpdateObject* aUpdateObject, TzbCachedDataSet* aCachedDataSet);
  virtual ~TzbBaseUpdateHandler() = default;
  TzbBaseUpdateObject* UpdateObject() const noexcept { return buhUpdateObject; }
  TzbCachedDataSet* CachedDataSet() const noexcept { return buhCachedDataSet; }
  // The source dataset's database component.
  TzbDatabase* Database() const noexcept { return buhDatabase; }
  virtual void Start() {}
  virtual void Stop() {}
  virtual void RecordInserted(TzbAbstractCursor* aCursor, const uint8_t* aNewData) = 0;
  virtual void RecordModified(TzbAbstractCursor* aCursor, const uint8_t* aNewData, const uint8_t* aOldData) = 0;
  virtual void RecordDeleted(TzbAbstractCursor* aCursor, const uint8_t* aOldData) = 0;

 protected:
  TzbBaseUpdateObject* buhUpdateObject;
  TzbCachedDataSet* buhCachedDataSet;
  TzbDatabase* buhDatabase;
};

class TzbSqlUpdateHandler : public TzbBaseUpdateHandler {
 public:
  TzbSqlUpdateHandler(TzbSqlUpdateObject* aUpdateObject, TzbCachedDataSet* aCachedDataSet);
  ~TzbSqlUpdateHandler() override;
  // Allocates and prepares the three statements.
  void Start() override;
  void Stop() override;
  void RecordInserted(TzbAbstractCursor* aCursor, const uint8_t* aNewData) override {
    ExecuteUpdate(ukInsert, aCursor, nullptr, aNewData);
  }
  void RecordModified(TzbAbstractCursor* aCursor, const uint8_t* aNewData, const uint8_t* aOldData) override {
    ExecuteUpdate(ukModify, aCursor, aOldData, aNewData);
  }
  void RecordDeleted(TzbAbstractCursor* aCursor, const uint8_t* aOldData) override {
    ExecuteUpdate(ukDelete, aCursor, aOldData, nullptr);
  }
  void ExecuteUpdate(TUpdateKind aKind, TzbAbstractCursor* aCursor, const uint8_t* aOldData,
                     const uint8_t* aNewData);
  // The statement text of aKind with "?" placeholders.
  const std::string& SqlText(TUpdateKind aKind) const noexcept { return suhSqlText[aKind]; }
  bool Prepared(TUpdateKind aKind) const noexcept { return suhStatements[aKind] != nullptr; }

 private:
  void ParseKind(TUpdateKind aKind, const std::string& aSql);

  std::array<std::string, 3> suhSqlText;
  std::array<TzbSqlParamList, 3> suhSqlParams;
  // 0: a value; +(field + 1): the new value; -(field + 1): the old value.
  std::array<std::vector<int32_t>, 3> suhSqlParamFields;
  std::array<TzbAbstractStatement*, 3> suhStatements{};
};

// On the cache database: the handler of each cache table, attached to the
// cursors opened on one.
class TzbCachedDataSetDatabaseExtender : public TzbBaseEngineExtender {
  ZB_CLASS(TzbCachedDataSetDatabaseExtender, TzbBaseEngineExtender)

 public:
  explicit TzbCachedDataSetDatabaseExtender(TzbAbstractDatabase* aDatabase);
  ~TzbCachedDataSetDatabaseExtender() override;
  // The extender of aDatabase, made there on first use.
  static TzbCachedDataSetDatabaseExtender* For(TzbAbstractDatabase* aDatabase);
  void AddDataSet(TzbCachedDataSet* aDataSet);
  void RemoveDataSet(TzbCachedDataSet* aDataSet);
  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override;
  TzbBaseUpdateHandler* HandlerFor(const std::string& aTableName);

 private:
  TzbPadlock cdsdeLock;
  // By lower-case table name; a name is there once.
  std::map<std::string, std::unique_ptr<TzbBaseUpdateHandler>> cdsdeDataSets;
};

// On a cursor of a cache table: passes its record changes to the handler.
class TzbCachedDataSetCursorExtender : public TzbBaseEngineExtender {
  ZB_CLASS(TzbCachedDataSetCursorExtender, TzbBaseEngineExtender)

 public:
  TzbCachedDataSetCursorExtender(TzbAbstractCursor* aCursor, TzbBaseUpdateHandler* aUpdateHandler);
  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override;

 private:
  TzbAbstractCursor* cdsceCursor;
  TzbBaseUpdateHandler* cdsceUpdateHandler;
};

class TzbCachedDataSet : public TzbTable {
  ZB_CLASS(TzbCachedDataSet, TzbTable)

 public:
  explicit TzbCachedDataSet(TComponent* aOwner = nullptr);
  ~TzbCachedDataSet() override;

  bool ReadOnly() const noexcept { return TzbTable::ReadOnly(); }
  TzbDataset* SourceDataSet() const noexcept { return cdsSourceDataSet; }
  // "TzbCachedDataSet cant reference itself" for this dataset.
  void SetSourceDataSet(TzbDataset* aValue);
  int32_t BatchSize() const noexcept { return cdsBatchSize; }
  void SetBatchSize(int32_t aValue) noexcept { cdsBatchSize = aValue; }
  TzbCachedDataSetOptions Options() const noexcept { return cdsOptions; }
  void SetOptions(TzbCachedDataSetOptions aValue) noexcept { cdsOptions = aValue; }
  const std::string& TableName() const noexcept { return cdsTableName; }
  void SetTableName(const std::string& aValue) override;
  const std::string& UsedTableName() const noexcept { return cdsUsedTableName; }
  TzbBaseUpdateObject* UpdateObject() const noexcept { return cdsUpdateObject; }
  void SetUpdateObject(TzbBaseUpdateObject* aValue);
  // The handler while the cache is open with an update object.
  TzbBaseUpdateHandler* UpdateHandler() const noexcept { return cdsUpdateHandler; }
  TzbIndexDefs& AddIndexDefs() noexcept { return cdsAddIndexDefs; }
  TFieldDefs& AddFieldDefs() noexcept { return cdsAddFieldDefs; }

 protected:
  void OpenServerCursor() override;
  void FreeServerCursor() override;
  bool GetCanModify() override;
  void CreateFields() override;

 private:
  friend class TzbCachedDataSetDatabaseExtender;
  void FillCache(TzbDataset& aSource, bool aWasOpen);
  TzbCachedDataSetDatabaseExtender* DatabaseExtender();

  TzbDataset* cdsSourceDataSet = nullptr;
  int32_t cdsBatchSize = 524288;
  TzbCachedDataSetOptions cdsOptions;
  std::string cdsUsedTableName;
  std::string cdsTableName;
  TzbBaseUpdateObject* cdsUpdateObject = nullptr;
  TzbBaseUpdateHandler* cdsUpdateHandler = nullptr;  // the extender's
  TzbIndexDefs cdsAddIndexDefs;
  TFieldDefs cdsAddFieldDefs;
};
