#pragma once
// The lists of a query's clauses: the select list, ORDER BY and GROUP BY
// with their collations, and the rows of VALUES (zbsqlTableExpLists.cpp).

#include <memory>
#include <string>

#include "dictionary/zbsdKeyDescriptor.h"
#include "sql/tree/zbsqlBase.h"

class TzbSqlSimpleExpression;
class TzbSqlCompareFlags;

// ---------------------------------------------------------------------------
// Select list, GROUP BY and ORDER BY

class TzbSqlSelection : public TzbSqlColumnDefiner {
  ZB_CLASS(TzbSqlSelection, TzbSqlColumnDefiner)

 public:
  using TzbSqlColumnDefiner::TzbSqlColumnDefiner;
  ~TzbSqlSelection() override;

  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExpression;
  // The AS name, optional.
  std::unique_ptr<TzbSqlColumn> FColumn;
  // Made by the wildcard expansion for a column both sides of a USING join
  // have, which no table name qualifies.
  bool fNotQualifiable = false;

  void AddColumnDef(TzbSqlColumnListOwner& aTarget) override;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
};

class TzbSqlSelectionList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlSelectionList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  TzbSqlSelection* GetSelection(int32_t aIndex) const;
  TzbSqlNode* Add(TzbSqlNode* aItem) override;
  using TzbSqlNodeList::Add;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;

  // Exactly one item, and it prints as nothing: a *.
  bool IsStarSelection() const;
  // Every item's text begins with aAliasName and "." (ignoring case);
  // false for an empty alias.
  bool IsQualifiedColumnList(const std::string& aAliasName) const;
  // Gives aTableName to the unqualified column references of the items
  // that are not qualified by it already (functions excepted).
  void QualifyColumns(const std::string& aTableName);
  // Appends a * item.
  void AddSelectAll();
};

// COLLATE / LOCALE and the compare options of an order item, a group column
// or an index column.
struct TzbSqlCollation {
  TzbSqlName FCollationName;
  int32_t FLocaleInt = 0;
  std::unique_ptr<TzbSqlCompareFlags> FCompareFlags;

  std::string CollationNameStr() const { return FCollationName.Str(); }
};

class TzbSqlOrderColumn : public TzbSqlBaseColumn {
  ZB_CLASS(TzbSqlOrderColumn, TzbSqlBaseColumn)

 public:
  using TzbSqlBaseColumn::TzbSqlBaseColumn;

  // The field in double quotes when it holds a blank or is a reserved word,
  // after the table and "." when there is one.
  std::string QualifiedName() const;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }
};

// ORDER BY column or position (1-based) and its options.
class TzbSqlOrderItem : public TzbSqlNode {
  ZB_CLASS(TzbSqlOrderItem, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;
  ~TzbSqlOrderItem() override;

  std::unique_ptr<TzbSqlOrderColumn> FColumn;
  int32_t FIndex = 0;
  bool FDescending = false;
  bool FIgnoreCase = false;
  TzbNullBehaviour FNullBehaviour = nbTop;
  TzbSqlCollation Collation;

  // The locale the collation names, resolved once ("Unknown collation:%s"
  // for a name that is none); 0 without one.
  int32_t GetLocale();

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
};

class TzbSqlOrderList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlOrderList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  // Some item's column names aColumnName with no table or aTableName
  // (ignoring case); a position never does.
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName) const;
  // Every item's column is qualified (positions are); those qualified by
  // aAliasName go to aQualRefList.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) const;

  TzbSqlOrderItem* GetOrderItem(int32_t aIndex) const;
  TzbSqlNode* Add(TzbSqlNode* aItem) override;
  using TzbSqlNodeList::Add;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
};

class TzbSqlGroupColumn : public TzbSqlBaseColumn {
  ZB_CLASS(TzbSqlGroupColumn, TzbSqlBaseColumn)

 public:
  using TzbSqlBaseColumn::TzbSqlBaseColumn;
  ~TzbSqlGroupColumn() override;

  TzbSqlCollation Collation;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }
};

class TzbSqlGroupColumnList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlGroupColumnList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  // True for "*", else whether some item's field is aColName (ignoring
  // case; the table plays no part).
  bool Contains(TzbSqlContext* aContext, const std::string& aColName) const;
  // Some item with no table or aTableName, and the field aColumnName.
  bool ContainsColumn(const std::string& aTableName, const std::string& aColumnName) const;

  TzbSqlGroupColumn* GetGroupColumn(int32_t aIndex) const;
  TzbSqlNode* Add(TzbSqlNode* aItem) override;
  using TzbSqlNodeList::Add;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
};

// ---------------------------------------------------------------------------
// VALUES lists

// DEFAULT (FDefault), NULL (neither) or an expression (FSimplex).
class TzbSqlValueItem : public TzbSqlNode {
  ZB_CLASS(TzbSqlValueItem, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;
  ~TzbSqlValueItem() override;

  bool FDefault = false;
  std::unique_ptr<TzbSqlSimpleExpression> FSimplex;

  bool IsNull() const noexcept { return !FSimplex; }
  // DEFAULT and NULL are; an expression when it says so without a context.
  bool IsDeterministic(bool aWithinRow) const;
  // The expression's; DEFAULT and NULL have no type ("undefined"), size 1
  // and no decimals.
  TzbFieldType GetType(TzbSqlContext* aContext);
  int32_t GetSize(TzbSqlContext* aContext);
  int32_t GetDecimals(TzbSqlContext* aContext);
  // The expression's; False without one.
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  void Unbind();

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;
};

// One row: TzbSqlValueItem items. Deterministic while every item added is.
class TzbSqlValueList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlValueList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  TzbSqlValueItem* GetValueItem(int32_t aIndex) const;
  bool IsDeterministic() const noexcept { return FIsDeterministic; }
  // Any item's.
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  void Unbind();
  TzbSqlNode* Add(TzbSqlNode* aItem) override;
  using TzbSqlNodeList::Add;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  std::string ToString() const override;

 private:
  bool FIsDeterministic = true;
};

// The rows of a VALUES clause. Deterministic while every row added is.
class TzbSqlValueListList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlValueListList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  ~TzbSqlValueListList() override;

  TzbSqlValueList* GetValueList(int32_t aIndex) const;
  bool IsDeterministic() const noexcept { return FIsDeterministic; }
  // Any row's.
  bool RefersTo(const std::string& aTableName);
  bool RefersTo(const std::string& aTableName, const std::string& aColumnName);
  // Unbinds every row, and frees the result table when this list owns it.
  void Unbind();
  // A result table the list holds; destruction frees it whoever owns it.
  TzbSqlTableProxy* FResultTable = nullptr;
  TzbSqlNode* Add(TzbSqlNode* aItem) override;
  using TzbSqlNodeList::Add;
  // Moves every row of aList to the end of this list and leaves aList
  // empty. This list's flag stays; the rows and their nodes take this list
  // and its statement where they named aList and its statement, so that
  // aList's statement may be freed.
  void Merge(TzbSqlValueListList& aList);
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  std::string ToString() const override;

 private:
  bool FIsDeterministic = true;
};
