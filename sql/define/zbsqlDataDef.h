#pragma once
// The definition statements: CREATE, DROP and ALTER of tables, indices,
// views, aliases, procedures, functions, triggers and assemblies, and ALTER
// SYSTEMPASSWORD, with the nodes they are built from (column definitions,
// table constraints, index segments, LIKE sources, routine parameters).
//
// The parser builds these nodes; they copy, compare, print and stream
// themselves, and every statement runs against the database its node is
// bound to. A statement that removes or reshapes what another definition
// depends on (DROP ROUTINE, VIEW and TABLE, ALTER TABLE's drop, rename and
// recast) first asks the refers-to search of zbsqlRefersTo.h and refuses
// while anything stored or another table still refers to it. The base
// class's run, "Method not implemented", is left only for a node class
// that has no run of its own.
//
// Stored routines, triggers and views are kept as node streams, so every
// payload below is a stored format: it never changes shape for a given
// record version.
//
// Class tree:
//
// The bases, CREATE VIEW, PROCEDURE, FUNCTION and TRIGGER are declared in
// routines/zbsqlRoutineNodes.h, below the procedural statements that run and
// look for them; they are implemented here.
//
//   TzbSqlRootNode -> TzbSqlDDLRootNode -> TzbSqlCREATE -> CREATE TABLE, INDEX,
//                                                          PROCEDURE, TRIGGER,
//                                                          ASSEMBLY
//                                       -> TzbSqlDROP   -> every DROP
//                                       -> TzbSqlALTER  -> ALTER TABLE
//   TzbSqlAbstractFunc -> TzbSqlCREATEFUNC (a function is also an expression's
//                                           callee, so it keeps that base)
//   TzbSqlRootNode -> CREATE VIEW, the alias statements, ALTER SYSTEMPASSWORD

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdTypes.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/expr/zbsqlFunctionNode.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlRoutineNodes.h"

class TzbSqlALTERTABLE;
class TzbSqlCompareFlags;
class TzbSqlCondExp;
class TzbSqlLiteral;
class TzbSqlTableExp;
class TzbSqlTableRef;
class TzbSqlSELECT;
class TzbSqlTableProxy;
class TzbSqlAbstractCursor;
enum TzbEngineAction : uint8_t;

enum TzbSqlAlteration : uint8_t {
  saAdd,
  saAlter,
  saDrop,
  saAddConstraint,
  saDropConstraint,
  saSetColumnDescription,
  saSetTableDescription,
  saRenameTable
};
enum TzbSqlAccessQualifier : uint8_t { aqNopref, aqIgnore, aqRestrict };

// A routine parameter: the stored fields compare, the name does not.
bool zbSqlParmDefsEqual(const TzbSqlParmDef& aLeft, const TzbSqlParmDef& aRight);

class TzbSqlDROP : public TzbSqlDDLRootNode {
  ZB_CLASS(TzbSqlDROP, TzbSqlDDLRootNode)

 public:
  using TzbSqlDDLRootNode::TzbSqlDDLRootNode;
};

class TzbSqlALTER : public TzbSqlDDLRootNode {
  ZB_CLASS(TzbSqlALTER, TzbSqlDDLRootNode)

 public:
  using TzbSqlDDLRootNode::TzbSqlDDLRootNode;
};

// ---------------------------------------------------------------------------
// Tables

// LIKE [schema .] table among the elements of CREATE TABLE; its columns go
// in at FIndex, the number of column elements before it.
class TzbSqlCloneName : public TzbSqlNode {
  ZB_CLASS(TzbSqlCloneName, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;

  TzbSqlName FTableName;
  TzbSqlName FSchemaName;
  int32_t FIndex = 0;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // LString schema, LString table, Int index.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }
};

// One column definition of CREATE TABLE or ALTER TABLE ADD.
class TzbSqlTableElement : public TzbSqlNode {
  ZB_CLASS(TzbSqlTableElement, TzbSqlNode)

 public:
  explicit TzbSqlTableElement(TzbSqlNode* aParent);
  ~TzbSqlTableElement() override;

  // 0: looked up from the character-set name on first read ("Invalid
  // character set:%s" for a name that names none).
  int32_t Codepage() const;
  // 0: looked up from the collation name on first read ("Invalid collation
  // name:%s").
  uint32_t Locale() const;

  mutable int32_t FCodepage = 0;
  TzbSqlName FCharacterSet;
  std::unique_ptr<TzbSqlColumn> FCol;
  TzbFieldType FDataType = zbtInt32;
  int32_t FSize = 0;
  bool FRequired = false;
  bool FForeignKey = false;
  bool FPrimaryKey = false;
  bool FUniqueKey = false;
  // For character types 1 marks the fixed-length forms.
  int32_t FDecimalPlaces = 0;
  TzbSqlDefaultType FDefaultType = dtNull;
  std::unique_ptr<TzbSqlNode> FDefaultValue;  // the literal of dtLiteral
  TzbSqlName FDescription;
  TzbSqlName FForeignKeyTable;
  mutable uint32_t FLocale = 0;
  TzbSqlName FCollationName;
  std::unique_ptr<TzbSqlColumn> FForeignKeyColumn;
  TzbSqlReferenceAction FUpdateAction = raRestrict;
  TzbSqlReferenceAction FDeleteAction = raRestrict;
  TzbSqlName FConstraintNamePrimary;
  TzbSqlName FConstraintNameUnique;
  TzbSqlName FConstraintNameCheck;
  TzbSqlName FForeignConstraintName;
  std::unique_ptr<TzbSqlNode> FCheck;  // a condition
  int32_t FIncStart = 1;
  int32_t FIncStep = 1;
  std::unique_ptr<TzbSqlCompareFlags> FCompareFlags;

  std::string ColumnNameStr() const { return FCol ? FCol->ColumnNameStr() : std::string(); }
  // The literal of DEFAULT evaluated in aContext; Null without one.
  Variant GetActualDefaultValue(TzbSqlContext* aContext) const;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override;
};

// PRIMARY KEY, UNIQUE, FOREIGN KEY or CHECK over a table. A Check makes it
// a CHECK; else FPrimaryKey, FUnique, or neither for a foreign key.
class TzbSqlTableConstraint : public TzbSqlNode {
  ZB_CLASS(TzbSqlTableConstraint, TzbSqlNode)

 public:
  explicit TzbSqlTableConstraint(TzbSqlNode* aParent);
  ~TzbSqlTableConstraint() override;

  int32_t StreamVersion() const override { return 2; }

  std::unique_ptr<TzbSqlNode> FCheck;
  TzbSqlName FForeignKeyTable;
  bool FPrimaryKey = false;
  bool FUnique = false;
  TzbSqlReferenceAction FUpdateAction = raRestrict;
  TzbSqlReferenceAction FDeleteAction = raRestrict;
  TzbSqlName FName;

  void AddColumn(std::unique_ptr<TzbSqlColumn> aCol);
  void AddForeignColumn(std::unique_ptr<TzbSqlColumn> aCol);
  int32_t ColCount() const noexcept { return static_cast<int32_t>(fColumns.size()); }
  int32_t ForeignColCount() const noexcept { return static_cast<int32_t>(fForeignColumns.size()); }
  TzbSqlColumn* GetCol(int32_t aIndex) const;         // ERangeError outside
  TzbSqlColumn* GetForeignCol(int32_t aIndex) const;  // ERangeError outside
  void Clear();

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // A version-1 record ends after the referenced table: no referenced
  // columns, both actions raCascade.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override;

 private:
  std::vector<std::unique_ptr<TzbSqlColumn>> fColumns;
  std::vector<std::unique_ptr<TzbSqlColumn>> fForeignColumns;
};

class TzbSqlCREATETABLE : public TzbSqlCREATE {
  ZB_CLASS(TzbSqlCREATETABLE, TzbSqlCREATE)

 public:
  explicit TzbSqlCREATETABLE(TzbSqlNode* aParent);
  ~TzbSqlCREATETABLE() override;

  // Version 2 adds the database qualifier and the default compare flags,
  // which a stored CREATE TABLE would otherwise lose.
  int32_t StreamVersion() const override { return 2; }

  // Looked up from the names on first read when 0, as the element's.
  uint32_t DefaultLocale() const;
  int32_t DefaultCodepage() const;
  // Falls back to the bound proxy's default database.
  std::string DatabaseNameStr() const;
  std::string TableNameLocation() const { return FTableName.Location(); }

  mutable uint32_t FDefaultLocale = 0;
  mutable int32_t FDefaultCodepage = 0;
  TzbSqlName FDefaultCollationName;
  TzbSqlName FDefaultCharacterSet;
  std::unique_ptr<TzbSqlCompareFlags> FDefaultCompareFlags;
  TzbSqlName FTableName;
  TzbSqlName FDatabaseName;
  int32_t FBlockSize = 0;
  bool FEmptySubQuery = false;
  int32_t FInitialSize = 0;
  int32_t FGrowSize = 0;
  TzbSqlName FTableDescription;
  TzbSqlName FEncryptionEngine;
  // The table's password: stored with the table's definition, never printed.
  TzbSqlName FEncryptionKey;
  TzbSqlName FStorageEngine;
  std::unique_ptr<TzbSqlNodeList> FSubQueryColumnList;
  std::unique_ptr<TzbSqlNode> FSubQuery;

  TzbSqlTableElement* AddElement(std::unique_ptr<TzbSqlTableElement> aElement);
  TzbSqlTableConstraint* AddConstraint(std::unique_ptr<TzbSqlTableConstraint> aConstraint);
  // Either token may be nil; the source goes in after the column elements so far.
  void AddCloneName(PTokenRecord aSchemaName, PTokenRecord aTableName);
  void AddCloneName(std::unique_ptr<TzbSqlCloneName> aCloneName);
  int32_t ElementCount() const noexcept { return static_cast<int32_t>(fElements.size()); }
  int32_t ConstraintCount() const noexcept { return static_cast<int32_t>(fConstraints.size()); }
  int32_t CloneNameCount() const noexcept { return static_cast<int32_t>(fCloneNames.size()); }
  TzbSqlTableElement* GetElement(int32_t aIndex) const;        // ERangeError outside
  TzbSqlTableConstraint* GetConstraint(int32_t aIndex) const;  // ERangeError outside
  TzbSqlCloneName* GetCloneName(int32_t aIndex) const;         // ERangeError outside
  // The first column element named aColumn ignoring case, -1 when none.
  int32_t ColumnIndex(const std::string& aColumn) const;
  void Clear();

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // No option that the text gave is shown but the block size: the
  // encryption key in particular never is.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override;
  // Binds the query of the AS form once; an error other than an ambiguity
  // leaves the node unbound for the query to report when it runs.
  void Bind(bool aPrebinding, TzbSqlContext* aContext) override;
  void Unbind() override;
  // Builds the table (sql/zbsqlDataDefCreateTable.cpp). Everything is
  // checked before the table is made; only a foreign key to the table
  // itself, added after it exists, can fail with the table left in place.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  // The ALTER TABLE ADD CONSTRAINT statements that add the foreign keys
  // referring to the table itself, which can only be added once it exists;
  // in statement order, column references first.
  std::vector<std::unique_ptr<TzbSqlALTERTABLE>> SelfReferences();

 private:
  bool fBound = false;
  std::vector<std::unique_ptr<TzbSqlTableElement>> fElements;
  std::vector<std::unique_ptr<TzbSqlTableConstraint>> fConstraints;
  std::vector<std::unique_ptr<TzbSqlCloneName>> fCloneNames;
};

// ---------------------------------------------------------------------------
// Indices and DROP TABLE

// One segment of CREATE INDEX.
class TzbSqlIndexElement : public TzbSqlNode {
  ZB_CLASS(TzbSqlIndexElement, TzbSqlNode)

 public:
  explicit TzbSqlIndexElement(TzbSqlNode* aParent);
  ~TzbSqlIndexElement() override;

  // LocaleInt, looked up from the collation name when 0 ("Unknown
  // collation:%s" for a name that names none).
  uint32_t Locale() const;

  bool FIgnoreCase = false;
  std::unique_ptr<TzbSqlCompareFlags> FCompareFlags;
  TzbNullBehaviour FNullBehaviour = nbTop;
  TzbSqlName FCollationName;
  std::unique_ptr<TzbSqlColumn> FCol;
  bool FDescending = false;
  mutable int32_t FLocaleInt = 0;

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

class TzbSqlCREATEINDEX : public TzbSqlCREATE {
  ZB_CLASS(TzbSqlCREATEINDEX, TzbSqlCREATE)

 public:
  explicit TzbSqlCREATEINDEX(TzbSqlNode* aParent);
  ~TzbSqlCREATEINDEX() override;

  bool FPrimary = false;
  TzbSqlName FIndexName;
  TzbSqlName FTableName;
  TzbSqlName FDatabaseName;
  bool FUnique = false;

  std::string DatabaseNameStr() const;
  TzbSqlIndexElement* AddElement(std::unique_ptr<TzbSqlIndexElement> aElement);
  int32_t ElementCount() const noexcept { return static_cast<int32_t>(fElements.size()); }
  TzbSqlIndexElement* GetElement(int32_t aIndex) const;  // ERangeError outside
  void Clear() noexcept { fElements.clear(); }
  // Adds the index to the table, held exclusively while it is built
  // (sql/zbsqlDataDefIndexes.cpp); a PRIMARY index becomes the default and
  // makes its columns NOT NULL.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;

 private:
  std::vector<std::unique_ptr<TzbSqlIndexElement>> fElements;
};

class TzbSqlDROPINDEX : public TzbSqlDROP {
  ZB_CLASS(TzbSqlDROPINDEX, TzbSqlDROP)

 public:
  using TzbSqlDROP::TzbSqlDROP;

  bool FCheckExists = false;
  TzbSqlName FIndexName;
  TzbSqlName FTableName;
  TzbSqlName FDatabaseName;

  std::string DatabaseNameStr() const;
  // Refused for an index a foreign key of this or another table stands on;
  // dropping the default index makes the sequential order the default.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
};

class TzbSqlDROPTABLE : public TzbSqlDROP {
  ZB_CLASS(TzbSqlDROPTABLE, TzbSqlDROP)

 public:
  using TzbSqlDROP::TzbSqlDROP;

  bool FCheckExists = false;
  TzbSqlName FTableName;
  TzbSqlName FDatabaseName;

  std::string DatabaseNameStr() const;
  std::string LocationStr() const { return FTableName.Location(); }
  bool NeedsUnbinding() override { return true; }
  // Version 2 stores the database qualifier.
  int32_t StreamVersion() const override { return 2; }
  // Refused while a trigger, routine, view or another table's foreign key
  // refers to the table (not for a "#" table); detaches the table's
  // foreign keys from their masters and deletes its triggers with it
  // (zbsqlDataDefDropTable.cpp).
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
};

// ---------------------------------------------------------------------------
// ALTER TABLE

class TzbSqlALTERTABLE : public TzbSqlALTER {
  ZB_CLASS(TzbSqlALTERTABLE, TzbSqlALTER)

 public:
  explicit TzbSqlALTERTABLE(TzbSqlNode* aParent);
  ~TzbSqlALTERTABLE() override;

  int32_t StreamVersion() const override { return 2; }
  bool NeedsUnbinding() override { return true; }
  std::string DatabaseNameStr() const;
  // Looked up from the names on first read when 0.
  int32_t NewCodePage() const;
  uint32_t NewLocale() const;

  bool FAddRequired = false;
  bool FDropRequired = false;
  TzbSqlAlteration FAlteration = saAdd;
  bool FCheckExists = false;
  std::unique_ptr<TzbSqlColumn> FCol;
  TzbSqlName FColumnDescription;
  std::unique_ptr<TzbSqlTableConstraint> FConstraintToAdd;
  TzbSqlName FConstraintToDrop;
  TzbSqlDefaultType FDefaultType = dtNull;
  std::unique_ptr<TzbSqlNode> FDefaultValue;
  bool FDropDefault = false;
  std::unique_ptr<TzbSqlTableElement> FElementToAdd;
  TzbSqlName FTableDescription;
  TzbSqlName FTableName;
  TzbSqlName FDatabaseName;
  TzbSqlName FConstraintName;
  bool FChangeType = false;
  bool FChangeName = false;
  mutable int32_t FNewCodePage = 0;
  TzbSqlName FNewCollationName;
  TzbSqlName FNewCharacterSet;
  mutable uint32_t FNewLocale = 0;
  TzbFieldType FNewDataType = zbtInt32;
  int32_t FNewDecimalPlaces = 0;
  int32_t FNewSize = 0;
  std::unique_ptr<TzbSqlCompareFlags> FNewCompareFlags;
  TzbSqlName FNewName;
  TzbSqlAccessQualifier FAccessQualifier = aqNopref;
  bool FBestFit = false;

  void Clear();
  // One change of the table, through the table proxy's restructure
  // operations with the table held exclusively
  // (sql/zbsqlDataDefAlterTable.cpp). Every check runs before the table
  // changes; a column added with a key or a foreign key that cannot be
  // made is dropped again. Returns 0, or for RENAME TO the server's code.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // A version-1 record ends after the constraint name.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override;
};

// ---------------------------------------------------------------------------
// Aliases and the system password

class TzbSqlCREATEALIAS : public TzbSqlRootNode {
  ZB_CLASS(TzbSqlCREATEALIAS, TzbSqlRootNode)

 public:
  using TzbSqlRootNode::TzbSqlRootNode;

  TzbSqlName FAliasName;
  TzbSqlName FAliasPath;
  bool FEnforce = false;
  bool FInMemory = false;

  // Version 2 stores FInMemory: a reloaded FROM MEMORY stays in memory.
  int32_t StreamVersion() const override { return 2; }
  bool IsDDLStatement() override { return true; }
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}
  void Bind(bool, TzbSqlContext*) override {}
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool Simplify() override { return false; }
  void Unbind() override {}
};

class TzbSqlALTERALIAS : public TzbSqlRootNode {
  ZB_CLASS(TzbSqlALTERALIAS, TzbSqlRootNode)

 public:
  using TzbSqlRootNode::TzbSqlRootNode;

  TzbSqlName FAliasName;
  TzbSqlName FAliasNewName;
  TzbSqlName FAliasPath;
  bool FEnforce = false;

  bool IsDDLStatement() override { return true; }
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}
  void Bind(bool, TzbSqlContext*) override {}
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool Simplify() override { return false; }
  void Unbind() override {}
};

class TzbSqlDROPALIAS : public TzbSqlRootNode {
  ZB_CLASS(TzbSqlDROPALIAS, TzbSqlRootNode)

 public:
  using TzbSqlRootNode::TzbSqlRootNode;

  bool FCheckExists = false;
  TzbSqlName FAliasName;

  bool IsDDLStatement() override { return true; }
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}
  void Bind(bool, TzbSqlContext*) override {}
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool Simplify() override { return false; }
  void Unbind() override {}
};

// ALTER SYSTEMPASSWORD: the two values stay tokens of the parsed text. The
// node prints as nothing, streams nothing and copies nothing, so the
// password reaches no log, message or stored routine.
class TzbSqlAlterSystemPassword : public TzbSqlRootNode {
  ZB_CLASS(TzbSqlAlterSystemPassword, TzbSqlRootNode)

 public:
  using TzbSqlRootNode::TzbSqlRootNode;

  PTokenRecord FSystemPassword = nullptr;
  PTokenRecord FEncryptionEngine = nullptr;

  // A transaction does not stand in its way.
  bool IsDDLStatement() override { return false; }
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode*) const override { return false; }
  void LoadFromStream(TzbSqlPSMReader&) override {}
  // Refused: a record of a class no reader knows would only fail later.
  void SaveToStream(TzbSqlPSMWriter&) const override;
  std::string ToString() const override { return {}; }
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}
  void Bind(bool, TzbSqlContext*) override {}
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool Simplify() override { return false; }
  void Unbind() override {}
};

// ---------------------------------------------------------------------------
// Views (zbsqlDataDefViews.cpp; CREATE VIEW in routines/zbsqlRoutineNodes.h)

class TzbSqlDROPVIEW : public TzbSqlDROP {
  ZB_CLASS(TzbSqlDROPVIEW, TzbSqlDROP)

 public:
  using TzbSqlDROP::TzbSqlDROP;

  bool FCheckExists = false;
  TzbSqlName FViewName;
  TzbSqlName FDatabaseName;

  std::string DatabaseNameStr() const;

  // Refused while a trigger, routine, other view or table refers to the
  // view; "Unknown view:\"%s\"" for a missing one unless IF EXISTS.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
};

// Stores aNode as the view aViewName of aDatabase's routine dictionary. The
// node's record is written in full before the dictionary's add begins, so a
// record that cannot be written stores nothing.
void zbSqlStoreView(TzbSqlDatabaseProxy* aDatabase, const std::string& aViewName, const std::string& aDescription,
                    const std::u16string& aSource, const TzbSqlCREATEVIEW& aNode);

// ---------------------------------------------------------------------------
// DROP ROUTINE, PROCEDURE and FUNCTION, DROP TRIGGER (zbsqlDataDefDrop.cpp).

class TzbSqlPSMDictionary;

class TzbSqlDROPROUTINE : public TzbSqlDROP {
  ZB_CLASS(TzbSqlDROPROUTINE, TzbSqlDROP)

 public:
  using TzbSqlDROP::TzbSqlDROP;

  TzbSqlName FRoutineName;
  TzbSqlName FDatabaseName;
  bool FCheckExists = false;
  bool FRestrict = true;  // False for CASCADE
  TzbSqlRoutineType FRoutineType = rtAny;

  std::string RoutineNameStr() const { return FRoutineName.Str(); }
  std::string DatabaseNameStr() const;
  // True when the nearest CREATE PROCEDURE on the parent chain, the stored
  // procedure this statement runs in, is named aName (ignoring case).
  bool InsideProcedureNamed(const std::string& aName) const;

  // Drops the stored routine of the kind (for ROUTINE a function first,
  // else a procedure) under the routine dictionary's lock. With RESTRICT a
  // routine that a trigger, another function, a procedure other than the
  // one this statement runs in, or a view refers to stays, and the first
  // such referrer is named in the error. IF EXISTS makes a missing routine
  // no error; nothing changes then.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Version 2 stores the routine kind, so that a reloaded DROP PROCEDURE
  // does not drop a function; a version-1 record gives rtAny.
  int32_t StreamVersion() const override { return 2; }
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;

 private:
  // The refusal of a routine still referred to; nothing with CASCADE.
  void CheckRoutineReferences(TzbSqlPSMDictionary& aRoutines, const std::string& aName) const;
};

class TzbSqlDROPTRIGGER : public TzbSqlDROP {
  ZB_CLASS(TzbSqlDROPTRIGGER, TzbSqlDROP)

 public:
  using TzbSqlDROP::TzbSqlDROP;

  TzbSqlName FTriggerName;
  TzbSqlName FDatabaseName;
  bool FCheckExists = false;

  std::string TriggerNameStr() const { return FTriggerName.Str(); }
  std::string DatabaseNameStr() const;

  // Drops the stored trigger under the routine dictionary's lock, holding
  // its table exclusively meanwhile. The table is opened without waiting:
  // one in use fails the drop with the table-open error. A trigger whose
  // table no longer exists is dropped all the same.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
};

class TzbsqlCREATEASSEMBLY : public TzbSqlCREATE {
  ZB_CLASS(TzbsqlCREATEASSEMBLY, TzbSqlCREATE)

 public:
  using TzbSqlCREATE::TzbSqlCREATE;

  // "SCRIPT", "NET" or empty.
  std::string fAssemblyType;
  TzbSqlName fAssemblyName;
  TzbSqlName fAssemblyPath;

  // Loads the file, named relative to the SQL engine's script folder, with
  // the resolver class "TzbAssemblyResolver_" + type and adds it to the
  // process-wide hub. An administrator's statement on a secured server.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
};

class TzbsqlDROPASSEMBLY : public TzbSqlDROP {
  ZB_CLASS(TzbsqlDROPASSEMBLY, TzbSqlDROP)

 public:
  using TzbSqlDROP::TzbSqlDROP;

  TzbSqlName fAssemblyName;
  bool fCheckExists = false;

  // Version 2 stores fCheckExists; a version-1 record has it false.
  int32_t StreamVersion() const override { return 2; }
  // Frees the assembly CREATE ASSEMBLY added under the name; built-in and
  // stored-routine resolvers are never found.
  uint32_t Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                   int32_t& aRecordsRead, int32_t& aRowsAffected) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
};
