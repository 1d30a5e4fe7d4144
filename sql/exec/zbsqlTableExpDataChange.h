#pragma once
// INSERT, UPDATE and DELETE: their nodes (zbsqlTableExpDataChange.cpp) and
// their execution (zbsqlTableExpDataChangeExec.cpp).

#include <memory>
#include <string>

#include "sql/tree/zbsqlBase.h"

class TzbSqlCondExp;
class TzbSqlSimpleExpression;
class TzbSqlTableExp;
class TzbSqlTableRef;
class TzbSqlValueListList;
class TzbSqlRowBuilder;
class IzbRequestCloseHandler;

// INSERT INTO [database.]table DEFAULT VALUES, or with an optional column
// list VALUES rows or a query expression.
class TzbSqlINSERT : public TzbSqlColumnListOwner {
  ZB_CLASS(TzbSqlINSERT, TzbSqlColumnListOwner)

 public:
  explicit TzbSqlINSERT(TzbSqlNode* aParent);
  ~TzbSqlINSERT() override;

  TzbSqlName FTableName;
  TzbSqlName FDatabaseName;
  bool FDefaultValues = false;
  // TzbSqlInsertItem nodes; nil without a column list.
  std::unique_ptr<TzbSqlNodeList> FInsertColumnList;
  std::unique_ptr<TzbSqlTableExp> FTableExp;
  std::unique_ptr<TzbSqlValueListList> FValueListList;

  std::string TableNameStr() const { return FTableName.Str(); }
  // Without a name of its own the default database of the statement's
  // database proxy.
  std::string DatabaseNameStr() const;

  void Clear();
  int32_t StreamVersion() const override { return 2; }
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
  // Opens the target for shared writing and maps the target columns to its
  // fields.
  void Bind(bool aPrebinding, TzbSqlContext* aContext) override;
  // Writes the rows in a transaction of its own: all of them, or none and
  // 0 rows affected.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool Simplify() override;
  void Unbind() override;

  bool Bound = false;
  bool Binding = false;

 private:
  void RequestClose();
  uint32_t InsertQuery(TzbSqlContext* aContext, int32_t& aRowsAffected);
  uint32_t InsertValues(TzbSqlContext* aContext, int32_t& aRowsAffected);
  TzbIntf<IzbRequestCloseHandler> siRequestClose;
};

// The strict assignment rule of INSERT and UPDATE: equal types, or both
// numeric, both text or both raw.
bool zbSqlAssignmentCompatible(TzbFieldType aSourceType, TzbFieldType aTargetType);
// The SQL name of a field type, the varying form when aVarying.
std::string zbSqlTypeName(TzbFieldType aType, bool aVarying);

// SET column = NULL (nothing set), DEFAULT (FDefault) or an expression.
class TzbSqlUpdateItem : public TzbSqlColumnDefiner {
  ZB_CLASS(TzbSqlUpdateItem, TzbSqlColumnDefiner)

 public:
  using TzbSqlColumnDefiner::TzbSqlColumnDefiner;
  ~TzbSqlUpdateItem() override;

  TzbSqlName FColumnName;
  bool FDefault = false;
  std::unique_ptr<TzbSqlSimpleExpression> FSimplex;

  std::string ColumnNameStr() const { return FColumnName.Str(); }

  void AddColumnDef(TzbSqlColumnListOwner& aTarget) override;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // The target field, set by binding, and the value computed for the
  // current row.
  TzbSqlFieldProxy* F = nullptr;
  Variant FNewValue;
  // The type-mismatch error unless the expression's type may be assigned.
  void CheckTypes(TzbSqlContext* aContext);
  void CalcNewValue(TzbSqlContext* aContext);
  void AssignNewValue();
};

class TzbSqlUpdateList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlUpdateList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  TzbSqlUpdateItem* GetUpdateItem(int32_t aIndex) const;
  TzbSqlNode* Add(TzbSqlNode* aItem) override;
  using TzbSqlNodeList::Add;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  void CheckTypes(TzbSqlContext* aContext);
  // Every new value from the old row, then all stored, then the row
  // updated through the owning UPDATE's target.
  uint32_t Update(TzbSqlContext* aContext);
};

// The base of UPDATE and DELETE: a target reference and a WHERE condition.
class TzbSqlTargetStatement : public TzbSqlColumnListOwner {
  ZB_CLASS(TzbSqlTargetStatement, TzbSqlColumnListOwner)

 public:
  explicit TzbSqlTargetStatement(TzbSqlNode* aParent);
  ~TzbSqlTargetStatement() override;

  TzbSqlTableRef* TableRef() const noexcept { return FTableRef.get(); }
  // Frees the reference held before and becomes the new one's parent.
  void SetTableRef(std::unique_ptr<TzbSqlTableRef> aTableRef);
  std::unique_ptr<TzbSqlCondExp> FCondExpWhere;

  // Opens the target for shared writing; UPDATE maps its SET columns.
  void Bind(bool aPrebinding, TzbSqlContext* aContext) override;
  // A column of the target (unqualified, or by table name or alias), else
  // the context parent's, else the unknown-column error.
  TzbSqlFieldProxy* BindColumn(TzbSqlContext* aContext, bool aInAggregate, const std::string& aDatabaseName,
                               const std::string& aTableName, const std::string& aColumnName,
                               const TzbSqlSourceLoc& aSourceLoc, TzbSqlNode* aBindingNode,
                               TzbSqlBindingStyle aBindingStyle, bool& aIsOuterReference,
                               bool aMustSucceed) override;
  // Collects the qualifying rows' references, then changes them one by
  // one in a transaction of its own: all of them, or none and 0 rows.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool Simplify() override;
  void Unbind() override;

  bool Bound = false;
  bool Binding = false;

 protected:
  void AssignTarget(const TzbSqlTargetStatement& aSource);
  std::string WhereText() const;
  // The change of the current record; 0 or the refusal's code.
  virtual uint32_t ChangeRecord(TzbSqlContext* aContext) = 0;
  virtual TzbSqlUpdateList* SetList() const { return nullptr; }

  std::unique_ptr<TzbSqlTableRef> FTableRef;
  std::unique_ptr<TzbSqlRowBuilder> RowBuilder;

 private:
  void RequestClose();
  TzbIntf<IzbRequestCloseHandler> stRequestClose;
};

class TzbSqlUPDATE : public TzbSqlTargetStatement {
  ZB_CLASS(TzbSqlUPDATE, TzbSqlTargetStatement)

 public:
  using TzbSqlTargetStatement::TzbSqlTargetStatement;
  ~TzbSqlUPDATE() override;

  std::unique_ptr<TzbSqlUpdateList> FUpdateList;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 protected:
  uint32_t ChangeRecord(TzbSqlContext* aContext) override;
  TzbSqlUpdateList* SetList() const override { return FUpdateList.get(); }
};

class TzbSqlDELETE : public TzbSqlTargetStatement {
  ZB_CLASS(TzbSqlDELETE, TzbSqlTargetStatement)

 public:
  using TzbSqlTargetStatement::TzbSqlTargetStatement;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
 protected:
  uint32_t ChangeRecord(TzbSqlContext* aContext) override;
};
