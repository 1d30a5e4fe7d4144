// Definition statements over tables, indices and aliases, and the nodes they hold.
#include "sql/define/zbsqlDataDef.h"

#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/define/zbsqlDataDefInternal.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/exec/zbsqlTableExpSelect.h"

using namespace zbDataDefDetail;

namespace zbDataDefDetail {

// Resolves the database a statement acts on: the written qualifier, or the default name of the
// node's database when the qualifier is empty. With neither, the result is empty, which is why the
// ToString methods test for that before adding a dot. The fallback is read at call time, so an
// unqualified statement follows the default in force at that moment.
std::string DatabaseNameOf(const TzbSqlRootNode& aNode, const TzbSqlName& aName) {
  std::string name = aName.Str();
  if (name.empty())
    if (TzbSqlDatabaseProxy* database = aNode.Database()) name = database->DefaultDatabaseName();
  return name;
}

// Supplies the action words after ON UPDATE and ON DELETE in TzbSqlTableElement::ToString. A value
// outside the four cases gives an empty string, not a null pointer, because the caller appends the
// result to a std::string.
const char* ReferenceActionText(TzbSqlReferenceAction aAction) {
  switch (aAction) {
    case raCascade: return "CASCADE";
    case raRestrict: return "RESTRICT";
    case raSetNull: return "SET NULL";
    case raSetDefault: return "SET DEFAULT";
  }
  return "";
}

// Rebuilds a statement from its stored source text by parsing and compiling it again. The text
// must give a block with exactly one statement of the same class as aStored. The failures caught
// here are reported as one error that names aKind and aName and carries the original reason.
std::unique_ptr<TRecompiled> Recompile(const std::u16string& aSource, const TzbSqlNode& aStored,
                                       const char* aKind, const std::string& aName) {
  auto result = std::make_unique<TRecompiled>();
  std::string reason;
  try {
    if (aSource.empty()) throw EzbInternalSQLException(std::string("no source text is stored"));
    // The parser is run on the copy kept in the result, not on aSource, so the text stays
    // available as long as the parse result and nodes held beside it.
    result->Text = aSource;
    result->Parsed = zbSqlParseText(result->Text, TzbSqlParseCaller::StatementPreparation);
    result->Parsed.Parser->Compile();
    result->Block = result->Parsed.Parser->TakeRootNode();
    // The order of the tests matters: the block must exist before its count is read, and the count
    // must be 1 before Statement(0) is looked at. Text with two statements is refused, and so is a
    // DROP TABLE text where the stored node is a CREATE TABLE.
    if (!result->Block || result->Block->StatementCount() != 1 ||
        result->Block->Statement(0)->ClassType() != aStored.ClassType())
      throw EzbInternalSQLException("the text is not one statement of class " + aStored.ClassName());
    // Statement is obtained from Block without being released from it, so the two belong together:
    // a caller that uses Statement has to keep the result, and with it Block, alive.
    result->Statement = result->Block->Statement(0);
    return result;
  } catch (const EzbBaseException& e) {
    // The two handlers differ only in how the text is fetched, since the exception classes report
    // it through different methods.
    reason = e.GetErrorString();
  } catch (const Exception& e) {
    reason = e.Message();
  }
  // Reached only through one of the handlers above, because the try block returns on success.
  throw EzbInternalSQLException(
      "The stored %s \"%s\" was read from an older record and its source text no longer compiles: %s",
      {std::string(aKind), aName, reason});
}

// Collects the names visible in a routine, parameters first, then the names from DECLARE
// statements found in aBlock. The list points to the definitions, while the parameters stay owned
// by aParms, so it must not be used after aParms or the block is gone. A null block is accepted
// and gives the parameters alone.
std::unique_ptr<TzbFastStringListIC> RoutineLocals(const std::vector<std::unique_ptr<TzbSqlParmDef>>& aParms,
                                                   TzbSqlStatementBlock* aBlock) {
  auto locals = std::make_unique<TzbFastStringListIC>(dupIgnore);
  auto add = [&](TzbSqlParmDef* aDef) {
    // The first definition of a name wins. With parameters a and b and a DECLARE of b and c, the
    // list holds a, b and c, and b refers to the parameter. Adding the parameters after the
    // traversal would reverse that.
    if (locals->IndexOf(aDef->NameStr) < 0) locals->AddObject(aDef->NameStr, aDef);
  };
  for (const auto& parm : aParms) add(parm.get());
  if (aBlock)
    aBlock->Traverse(
        [&](TzbSqlNode* aNode, TObject*) {
          // One DECLARE can introduce several names, so its locals are added one by one. Other
          // node classes are passed over.
          if (auto* declare = dynamic_cast<TzbSqlDECLAREStatement*>(aNode))
            for (int32_t i = 0; i < declare->LocalCount(); ++i) add(declare->GetLocal(i));
        },
        nullptr, false);
  return locals;
}

}  // namespace zbDataDefDetail

namespace {

// Upper bound handed to ReadEnum for stored field types. It is derived from the count, so the
// accepted range grows when a type is added at the end of the enumeration.
constexpr TzbFieldType kLastFieldType = static_cast<TzbFieldType>(zbFieldTypeCount - 1);

// A lazily resolved locale or code page: 0 with a name means "look it up".
uint32_t ResolveLocale(uint32_t& aValue, const TzbSqlName& aName, const char* aMessage) {
  // A number already present is returned as it is, without comparing it to the name. The lookup
  // runs only for 0 with a name, and its result is written back through the reference, so later
  // calls skip it. Zero with an empty name stays 0 and is no error.
  if (aValue == 0) {
    const std::string name = aName.Str();
    if (!name.empty()) {
      const int32_t found = zbLocaleIdFromName(name);
      // The failure value -1 is tested while the result is still signed. aValue is written only
      // after the test, so a failed lookup leaves it at 0 and the next call tries again.
      if (found == -1) throw EzbInternalSQLException(aMessage, {name});
      aValue = static_cast<uint32_t>(found);
    }
  }
  return aValue;
}

// Works like ResolveLocale, but for character sets and with a signed result. For example, 0 with
// an empty name returns 0, a nonzero value returns at once, and 0 with an unknown name throws.
int32_t ResolveCodepage(int32_t& aValue, const TzbSqlName& aName) {
  if (aValue == 0) {
    const std::string name = aName.Str();
    if (!name.empty()) {
      const int32_t found = zbCodePageFromName(name);
      if (found == -1) throw EzbInternalSQLException("Invalid character set:%s", {name});
      aValue = found;
    }
  }
  return aValue;
}

// Bounds-checked access shared by the Get methods for columns, elements, constraints and clone
// names. The list keeps ownership; the caller gets a plain pointer that is valid while the item
// stays in the list.
template <class T>
T* ItemAt(const std::vector<std::unique_ptr<T>>& aList, int32_t aIndex) {
  // The negative test comes before the conversion to size_t, which would turn -1 into a huge
  // index. With two items, indexes 0 and 1 pass, while -1 and 2 throw.
  if (aIndex < 0 || aIndex >= static_cast<int32_t>(aList.size()))
    throw ERangeError(Format("List index out of bounds (%d)", {aIndex}));
  return aList[static_cast<size_t>(aIndex)].get();
}

// Compares two child lists item by item through Equals. Position counts: the same columns in
// another order make the lists different, as they must for index and key columns.
template <class T>
bool SameLists(const std::vector<std::unique_ptr<T>>& aLeft, const std::vector<std::unique_ptr<T>>& aRight) {
  // Equal sizes are also the precondition of the loop, which indexes both lists with the same i.
  if (aLeft.size() != aRight.size()) return false;
  for (size_t i = 0; i < aLeft.size(); ++i)
    if (!aLeft[i]->Equals(aRight[i].get())) return false;
  return true;
}

// Replaces the target's items with deep copies whose parent is aParent, so the copy shares no
// child with its source.
template <class T>
void CloneList(std::vector<std::unique_ptr<T>>& aTarget, const std::vector<std::unique_ptr<T>>& aSource,
               TzbSqlNode* aParent) {
  // The target is emptied before the source is read, so the two must be different lists; copying a
  // list onto itself would lose its items.
  aTarget.clear();
  for (const auto& item : aSource) aTarget.push_back(CloneChild(item, aParent));
}

// A name as SQL text, in double quotes when it needs them: the same for a
// parsed node and its reloaded copy.
std::string QuotedName(const TzbSqlName& aName) {
  const std::string name = aName.Str();
  return zbSqlNeedsQuotes(name) ? "\"" + name + "\"" : name;
}

}  // namespace

// --- Bases -------------------------------------------------------------------

void zbSqlCheckDDLAllowed(const TzbSqlNode& aNode) {
  // The walk starts at the parent and goes up to the root, and a block that is not atomic does not
  // end it. A CREATE TABLE in a plain block that itself sits in an ATOMIC block is therefore
  // refused too. A node without a parent passes.
  for (const TzbSqlNode* node = aNode.Parent(); node; node = node->Parent())
    if (const auto* block = dynamic_cast<const TzbSqlStatementBlock*>(node); block && block->Atomic())
      throw EzbInternalSQLException("DDL statements not allowed in ATOMIC blocks");
}

void TzbSqlDDLRootNode::CheckDDLAllowed() {
  // Statements whose IsDDLStatement() is false may stand in an ATOMIC block, so the walk up the
  // parents is skipped for them.
  if (IsDDLStatement()) zbSqlCheckDDLAllowed(*this);
}

// Fallback for statement classes that do not override Execute; the message carries the class name
// to show which one was run. The body has no return value, so NotImplementedError must not return.
uint32_t TzbSqlDDLRootNode::Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) {
  NotImplementedError(ClassName() + ".Execute");
}

bool zbSqlParmDefsEqual(const TzbSqlParmDef& aLeft, const TzbSqlParmDef& aRight) {
  return aLeft.Equals(aRight);
}

// --- TzbSqlCloneName ---------------------------------------------------------

void TzbSqlCloneName::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCloneName>(aSource);
  CopyName(FTableName, source.FTableName);
  CopyName(FSchemaName, source.FSchemaName);
  FIndex = source.FIndex;
}

// The Clone methods here share one pattern: create a node under the new parent, then let Assign
// copy the content. A new field therefore has to be added to Assign, or copies lose it without any
// error.
std::unique_ptr<TzbSqlNode> TzbSqlCloneName::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCloneName>(aParent);
  node->Assign(*this);
  return node;
}

// The dynamic_cast yields null for a null pointer as well as for a node of another class, so both
// compare as different. The other Equals methods rely on the same test before they read the other
// node.
bool TzbSqlCloneName::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlCloneName*>(aNode);
  return other && SameName(FTableName, other->FTableName) && SameName(FSchemaName, other->FSchemaName) &&
         FIndex == other->FIndex;
}

// Reads the fields in the order SaveToStream writes them. Both names have the same form, so a swap
// on one side would not be noticed while reading; it would exchange schema and table.
void TzbSqlCloneName::LoadFromStream(TzbSqlPSMReader& aReader) {
  ReadName(aReader, FSchemaName);
  ReadName(aReader, FTableName);
  FIndex = aReader.ReadInt();
}

void TzbSqlCloneName::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteName(aWriter, FSchemaName);
  WriteName(aWriter, FTableName);
  aWriter.WriteInt(FIndex);
}

// The dot is written only along with a schema, giving "LIKE s.t" or "LIKE t".
std::string TzbSqlCloneName::ToString() const {
  const std::string schema = FSchemaName.Str();
  return "LIKE " + (schema.empty() ? std::string() : schema + ".") + FTableName.Str();
}

// --- TzbSqlTableElement ------------------------------------------------------

TzbSqlTableElement::TzbSqlTableElement(TzbSqlNode* aParent) : TzbSqlNode(aParent) {}

// Defaulted here, where the includes make the classes of the child nodes complete; a unique_ptr
// cannot destroy an object of an incomplete class.
TzbSqlTableElement::~TzbSqlTableElement() = default;

// Despite being const, the call stores the looked-up number in FCodepage. It throws if the
// character set name is unknown.
int32_t TzbSqlTableElement::Codepage() const { return ResolveCodepage(FCodepage, FCharacterSet); }

uint32_t TzbSqlTableElement::Locale() const {
  return ResolveLocale(FLocale, FCollationName, "Invalid collation name:%s");
}

// Copies the column definition with its own child nodes. Codepage() and Locale() are asked of the
// source, not its raw fields, so pending names are looked up now and the copy holds the numbers.
// Copying a column with an unknown collation or character set name can therefore throw.
void TzbSqlTableElement::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlTableElement>(aSource);
  FCodepage = source.Codepage();
  FLocale = source.Locale();
  CopyName(FCharacterSet, source.FCharacterSet);
  FCol = CloneChild(source.FCol, this);
  FDataType = source.FDataType;
  FSize = source.FSize;
  FRequired = source.FRequired;
  FForeignKey = source.FForeignKey;
  FPrimaryKey = source.FPrimaryKey;
  FUniqueKey = source.FUniqueKey;
  FDecimalPlaces = source.FDecimalPlaces;
  FDefaultType = source.FDefaultType;
  FDefaultValue = CloneChild(source.FDefaultValue, this);
  CopyName(FDescription, source.FDescription);
  CopyName(FForeignKeyTable, source.FForeignKeyTable);
  CopyName(FCollationName, source.FCollationName);
  FForeignKeyColumn = CloneChild(source.FForeignKeyColumn, this);
  FUpdateAction = source.FUpdateAction;
  FDeleteAction = source.FDeleteAction;
  CopyName(FConstraintNamePrimary, source.FConstraintNamePrimary);
  CopyName(FConstraintNameUnique, source.FConstraintNameUnique);
  CopyName(FConstraintNameCheck, source.FConstraintNameCheck);
  CopyName(FForeignConstraintName, source.FForeignConstraintName);
  FCheck = CloneChild(source.FCheck, this);
  FIncStart = source.FIncStart;
  FIncStep = source.FIncStep;
  FCompareFlags = CloneChild(source.FCompareFlags, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlTableElement::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlTableElement>(aParent);
  node->Assign(*this);
  return node;
}

// Compares the resolved locale and code page, not the raw fields. A freshly parsed column may
// still hold 0 beside its collation name, while its reloaded copy holds the stored number;
// comparing the fields would call them different. The lookup can throw for an unknown name, but is
// reached only when the earlier parts match.
bool TzbSqlTableElement::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlTableElement*>(aNode);
  return o && NodesIdentical(FCol.get(), o->FCol.get()) && NodesIdentical(FCheck.get(), o->FCheck.get()) &&
         NodesIdentical(FCompareFlags.get(), o->FCompareFlags.get()) &&
         NodesIdentical(FDefaultValue.get(), o->FDefaultValue.get()) &&
         NodesIdentical(FForeignKeyColumn.get(), o->FForeignKeyColumn.get()) && FDataType == o->FDataType &&
         FSize == o->FSize && FDecimalPlaces == o->FDecimalPlaces && FDefaultType == o->FDefaultType &&
         FDescription.Str() == o->FDescription.Str() && FRequired == o->FRequired &&
         Locale() == o->Locale() && FCollationName.Str() == o->FCollationName.Str() &&
         Codepage() == o->Codepage() && FCharacterSet.Str() == o->FCharacterSet.Str() &&
         FPrimaryKey == o->FPrimaryKey && FUniqueKey == o->FUniqueKey && FForeignKey == o->FForeignKey &&
         FForeignKeyTable.Str() == o->FForeignKeyTable.Str() && FUpdateAction == o->FUpdateAction &&
         FDeleteAction == o->FDeleteAction && FConstraintNamePrimary.Str() == o->FConstraintNamePrimary.Str() &&
         FConstraintNameUnique.Str() == o->FConstraintNameUnique.Str() &&
         FConstraintNameCheck.Str() == o->FConstraintNameCheck.Str() &&
         FForeignConstraintName.Str() == o->FForeignConstraintName.Str() && FIncStart == o->FIncStart &&
         FIncStep == o->FIncStep;
}

// Mirrors SaveToStream field by field. ReadChild is used where a node record must be present, and
// ReadOptChild where the writer used WriteNodeOpt. The conditional parts, the literal default and
// the increment values, depend on type values read before them, so those must stay first.
void TzbSqlTableElement::LoadFromStream(TzbSqlPSMReader& aReader) {
  FCol = aReader.ReadChild<TzbSqlColumn>(this);
  FCheck = ReadOptChild<TzbSqlCondExp>(aReader, this);
  FCompareFlags = ReadOptChild<TzbSqlCompareFlags>(aReader, this);
  FDataType = ReadEnum(aReader, kLastFieldType);
  FSize = aReader.ReadInt();
  FDecimalPlaces = aReader.ReadInt();
  FDefaultType = ReadEnum(aReader, dtCurrentUser);
  // The old default is dropped first, because a record of another default type holds no literal
  // node that would replace it.
  FDefaultValue.reset();
  if (FDefaultType == dtLiteral) FDefaultValue = aReader.ReadChild<TzbSqlLiteral>(this);
  ReadWideName(aReader, FDescription);
  FRequired = aReader.ReadBool();
  FLocale = static_cast<uint32_t>(aReader.ReadInt());
  ReadName(aReader, FCollationName);
  FCodepage = aReader.ReadInt();
  ReadName(aReader, FCharacterSet);
  FPrimaryKey = aReader.ReadBool();
  FUniqueKey = aReader.ReadBool();
  FForeignKey = aReader.ReadBool();
  ReadName(aReader, FForeignKeyTable);
  FForeignKeyColumn = ReadOptChild<TzbSqlColumn>(aReader, this);
  FUpdateAction = ReadEnum(aReader, raSetDefault);
  FDeleteAction = ReadEnum(aReader, raSetDefault);
  ReadName(aReader, FConstraintNamePrimary);
  ReadName(aReader, FConstraintNameUnique);
  ReadName(aReader, FConstraintNameCheck);
  ReadName(aReader, FForeignConstraintName);
  // Start and step are in the record only for zbtAutoInc. Setting both to 1 first keeps other
  // columns from retaining values of an earlier load, which Equals would compare.
  FIncStart = 1;
  FIncStep = 1;
  if (FDataType == zbtAutoInc) {
    FIncStart = aReader.ReadInt();
    FIncStep = aReader.ReadInt();
  }
}

void TzbSqlTableElement::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  // A column without a name cannot be stored; the reader needs the record.
  if (FCol) aWriter.WriteNode(*FCol); else aWriter.WriteNoNode();
  // These two children may be missing, so they go through WriteNodeOpt and the reader takes them
  // with ReadOptChild. The call pairs have to be changed together.
  aWriter.WriteNodeOpt(FCheck.get());
  aWriter.WriteNodeOpt(FCompareFlags.get());
  aWriter.WriteInt(FDataType);
  aWriter.WriteInt(FSize);
  aWriter.WriteInt(FDecimalPlaces);
  // A literal default that is not there is stored as no default.
  const TzbSqlDefaultType defaultType = FDefaultType == dtLiteral && !FDefaultValue ? dtNull : FDefaultType;
  // The adjusted type is written, not FDefaultType, because the reader expects a literal node
  // exactly when it reads dtLiteral. With dtLiteral and no value, dtNull is stored and the next
  // line writes no node, so the fields after it stay aligned.
  aWriter.WriteInt(defaultType);
  if (defaultType == dtLiteral) aWriter.WriteNode(*FDefaultValue);
  WriteWideName(aWriter, FDescription);
  aWriter.WriteBool(FRequired);
  // The getter turns a pending collation name into its number before it is stored, so saving can
  // throw for an unknown name. The code page below is handled the same way.
  aWriter.WriteInt(static_cast<int32_t>(Locale()));
  WriteName(aWriter, FCollationName);
  aWriter.WriteInt(Codepage());
  WriteName(aWriter, FCharacterSet);
  aWriter.WriteBool(FPrimaryKey);
  aWriter.WriteBool(FUniqueKey);
  aWriter.WriteBool(FForeignKey);
  WriteName(aWriter, FForeignKeyTable);
  aWriter.WriteNodeOpt(FForeignKeyColumn.get());
  aWriter.WriteInt(FUpdateAction);
  aWriter.WriteInt(FDeleteAction);
  WriteName(aWriter, FConstraintNamePrimary);
  WriteName(aWriter, FConstraintNameUnique);
  WriteName(aWriter, FConstraintNameCheck);
  WriteName(aWriter, FForeignConstraintName);
  // Must use the same condition as LoadFromStream, since nothing in the record itself says whether
  // the two numbers follow.
  if (FDataType == zbtAutoInc) {
    aWriter.WriteInt(FIncStart);
    aWriter.WriteInt(FIncStep);
  }
}

std::string TzbSqlTableElement::ToString() const {
  std::string text = FCol ? FCol->ToString() : std::string();
  text += zbSqlFieldTypeDecl(FDataType, FDecimalPlaces, FSize);
  // For an auto-increment column starting at 10 in steps of 5 this adds "(10, 5)".
  if (FDataType == zbtAutoInc) text += Format("(%d, %d)", {FIncStart, FIncStep});
  if (FCompareFlags) text += FCompareFlags->ToString();
  if (FDefaultValue)
    text += " DEFAULT " + FDefaultValue->ToString();
  else if (FDefaultType != dtNull)
    text += " DEFAULT NULL ";
  if (FRequired) text += " NOT NULL";
  if (FPrimaryKey) text += " PRIMARY KEY";
  if (FUniqueKey) text += " UNIQUE";
  if (FCheck) text += "CHECK(" + FCheck->ToString() + ") ";
  // The referenced column is optional: without it the text names only the table before the two
  // actions.
  if (FForeignKey) {
    text += " FOREIGN KEY REFERENCES " + FForeignKeyTable.Str();
    if (FForeignKeyColumn) text += " (" + FForeignKeyColumn->ToString() + ")";
    text += std::string(" ON UPDATE ") + ReferenceActionText(FUpdateAction) + " ON DELETE " +
            ReferenceActionText(FDeleteAction);
  }
  // The stored values: printing never looks a name up.
  if (!FCollationName.Str().empty())
    text += " COLLATION '" + FCollationName.Str() + "'";
  else if (FLocale != 0)
    text += Format(" LOCALE %d", {static_cast<int64_t>(FLocale)});
  if (!FCharacterSet.Str().empty())
    text += " CHARACTER SET '" + FCharacterSet.Str() + "'";
  else if (FCodepage != 0)
    text += Format(" CODEPAGE %d", {FCodepage});
  return text;
}

// Calls back for this node first, then for its children from left to right. FForeignKeyColumn
// belongs to FForeignKeyTable and is left out, so a callback that handles columns does not meet
// it.
void TzbSqlTableElement::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCol) FCol->Traverse(aCallback, aUserData, aIncludeNested);
  if (FDefaultValue) FDefaultValue->Traverse(aCallback, aUserData, aIncludeNested);
  if (FCheck) FCheck->Traverse(aCallback, aUserData, aIncludeNested);
  if (FCompareFlags) FCompareFlags->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlTableConstraint ---------------------------------------------------

TzbSqlTableConstraint::TzbSqlTableConstraint(TzbSqlNode* aParent) : TzbSqlNode(aParent) {}

TzbSqlTableConstraint::~TzbSqlTableConstraint() = default;

void TzbSqlTableConstraint::AddColumn(std::unique_ptr<TzbSqlColumn> aCol) { fColumns.push_back(std::move(aCol)); }

void TzbSqlTableConstraint::AddForeignColumn(std::unique_ptr<TzbSqlColumn> aCol) {
  fForeignColumns.push_back(std::move(aCol));
}

// The index counts from 0, and ItemAt throws for one outside the list. GetForeignCol does the same
// on the referenced columns.
TzbSqlColumn* TzbSqlTableConstraint::GetCol(int32_t aIndex) const { return ItemAt(fColumns, aIndex); }

TzbSqlColumn* TzbSqlTableConstraint::GetForeignCol(int32_t aIndex) const {
  return ItemAt(fForeignColumns, aIndex);
}

// Empties the children and the referenced table name. The constraint's own name, the key flags and
// the two actions are left alone, so Assign and LoadFromStream set those themselves after calling
// it.
void TzbSqlTableConstraint::Clear() {
  FCheck.reset();
  fColumns.clear();
  fForeignColumns.clear();
  FForeignKeyTable = TzbSqlName();
}

// The source must be another node, because Clear() runs before anything is copied and would empty
// it.
void TzbSqlTableConstraint::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlTableConstraint>(aSource);
  Clear();
  FCheck = CloneChild(source.FCheck, this);
  CloneList(fColumns, source.fColumns, this);
  CloneList(fForeignColumns, source.fForeignColumns, this);
  FPrimaryKey = source.FPrimaryKey;
  FUnique = source.FUnique;
  CopyName(FForeignKeyTable, source.FForeignKeyTable);
  FUpdateAction = source.FUpdateAction;
  FDeleteAction = source.FDeleteAction;
  CopyName(FName, source.FName);
}

std::unique_ptr<TzbSqlNode> TzbSqlTableConstraint::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlTableConstraint>(aParent);
  node->Assign(*this);
  return node;
}

// Both column lists are compared in order, so UNIQUE (a, b) and UNIQUE (b, a) count as different
// constraints.
bool TzbSqlTableConstraint::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlTableConstraint*>(aNode);
  return o && NodesIdentical(FCheck.get(), o->FCheck.get()) && SameLists(fColumns, o->fColumns) &&
         SameLists(fForeignColumns, o->fForeignColumns) && FPrimaryKey == o->FPrimaryKey &&
         FUnique == o->FUnique && FForeignKeyTable.Str() == o->FForeignKeyTable.Str() &&
         FName.Str() == o->FName.Str() && FUpdateAction == o->FUpdateAction &&
         FDeleteAction == o->FDeleteAction;
}

// Starts with Clear() because the Add methods append; loading into a used node would otherwise
// keep its old columns in front of the new ones.
void TzbSqlTableConstraint::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  FCheck = ReadOptChild<TzbSqlCondExp>(aReader, this);
  ReadName(aReader, FName);
  int32_t count = aReader.ReadCount(2);
  for (int32_t i = 0; i < count; ++i) AddColumn(aReader.ReadChild<TzbSqlColumn>(this));
  FPrimaryKey = aReader.ReadBool();
  FUnique = aReader.ReadBool();
  ReadName(aReader, FForeignKeyTable);
  // A version-1 record ends after the referenced table name. It holds neither referenced columns
  // nor actions, so the list stays empty from Clear() and both actions become raCascade. Reading
  // on would take bytes that belong to the next node.
  if (aReader.Version() < 2) {
    FUpdateAction = raCascade;
    FDeleteAction = raCascade;
    return;
  }
  count = aReader.ReadCount(2);
  for (int32_t i = 0; i < count; ++i) AddForeignColumn(aReader.ReadChild<TzbSqlColumn>(this));
  // Delete comes before update here, while TzbSqlTableElement stores update first. Both have the
  // same range, so a mix-up would pass ReadEnum unnoticed and merely exchange the two actions.
  FDeleteAction = ReadEnum(aReader, raSetDefault);
  FUpdateAction = ReadEnum(aReader, raSetDefault);
}

// Writes the full current layout, including the part that LoadFromStream reads only from version 2
// on. The count goes before its items, since the reader uses it to know how many nodes to take.
void TzbSqlTableConstraint::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteNodeOpt(FCheck.get());
  WriteName(aWriter, FName);
  aWriter.WriteInt(ColCount());
  for (const auto& column : fColumns) aWriter.WriteNode(*column);
  aWriter.WriteBool(FPrimaryKey);
  aWriter.WriteBool(FUnique);
  WriteName(aWriter, FForeignKeyTable);
  aWriter.WriteInt(ForeignColCount());
  for (const auto& column : fForeignColumns) aWriter.WriteNode(*column);
  // The order delete, then update must match the reader.
  aWriter.WriteInt(FDeleteAction);
  aWriter.WriteInt(FUpdateAction);
}

// A check expression decides the form on its own and returns early. Otherwise the primary flag is
// tested before the unique flag, and a constraint with neither is printed as a foreign key.
std::string TzbSqlTableConstraint::ToString() const {
  if (FCheck) return "CHECK(" + FCheck->ToString() + ")";
  std::string text = FPrimaryKey ? "PRIMARY KEY (" : FUnique ? "UNIQUE (" : "FOREIGN KEY (";
  // The separator is put in front of each item but the first, so columns a and b give "a, b" and
  // an empty list gives nothing between the brackets.
  for (size_t i = 0; i < fColumns.size(); ++i) text += (i ? ", " : "") + fColumns[i]->ToString();
  text += ") ";
  if (!FPrimaryKey && !FUnique) text += " REFERENCES " + FForeignKeyTable.Str();
  return text;
}

// Visits the node and its check expression. Key columns and referenced columns are plain names
// here and are not passed to the callback.
void TzbSqlTableConstraint::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCheck) FCheck->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlCREATETABLE -------------------------------------------------------

TzbSqlCREATETABLE::TzbSqlCREATETABLE(TzbSqlNode* aParent) : TzbSqlCREATE(aParent) {}

TzbSqlCREATETABLE::~TzbSqlCREATETABLE() = default;

uint32_t TzbSqlCREATETABLE::DefaultLocale() const {
  // A name from the text is refused with its place.
  if (FDefaultCollationName.Token())
    return ResolveLocale(FDefaultLocale, FDefaultCollationName,
                         ("Invalid collation name:%s " + FDefaultCollationName.Location()).c_str());
  // Used when the name has no token, as after loading from a stream, so there is no place in a
  // text to report. In the branch above, the temporary message string lives until ResolveLocale
  // has returned, which makes passing its c_str() valid.
  return ResolveLocale(FDefaultLocale, FDefaultCollationName, "Invalid collation name:%s");
}

int32_t TzbSqlCREATETABLE::DefaultCodepage() const {
  return ResolveCodepage(FDefaultCodepage, FDefaultCharacterSet);
}

// Falls back to the default database when the statement has no qualifier. FDatabaseName itself
// stays as written, so code that needs to know whether a qualifier was given must look at the
// field.
std::string TzbSqlCREATETABLE::DatabaseNameStr() const { return DatabaseNameOf(*this, FDatabaseName); }

// Takes ownership and hands back a plain pointer for further filling. The pointer survives later
// additions, because a growing vector moves the unique_ptrs and not the elements they own.
TzbSqlTableElement* TzbSqlCREATETABLE::AddElement(std::unique_ptr<TzbSqlTableElement> aElement) {
  fElements.push_back(std::move(aElement));
  return fElements.back().get();
}

TzbSqlTableConstraint* TzbSqlCREATETABLE::AddConstraint(std::unique_ptr<TzbSqlTableConstraint> aConstraint) {
  fConstraints.push_back(std::move(aConstraint));
  return fConstraints.back().get();
}

// Used with tokens from a statement text. The element count at this moment is stored as the
// clone's place among the columns, so clone names must be added in text order along with the
// elements.
void TzbSqlCREATETABLE::AddCloneName(PTokenRecord aSchemaName, PTokenRecord aTableName) {
  auto clone = std::make_unique<TzbSqlCloneName>(this);
  clone->FSchemaName.SetToken(aSchemaName);
  clone->FTableName.SetToken(aTableName);
  // If two columns were added before the LIKE part, FIndex becomes 2: the cloned table stands
  // after elements 0 and 1. A LIKE at the very start gets 0.
  clone->FIndex = ElementCount();
  fCloneNames.push_back(std::move(clone));
}

// Takes over a finished node and leaves its FIndex alone. LoadFromStream depends on this, since by
// then the elements are loaded and the current count would be wrong.
void TzbSqlCREATETABLE::AddCloneName(std::unique_ptr<TzbSqlCloneName> aCloneName) {
  fCloneNames.push_back(std::move(aCloneName));
}

TzbSqlTableElement* TzbSqlCREATETABLE::GetElement(int32_t aIndex) const { return ItemAt(fElements, aIndex); }

TzbSqlTableConstraint* TzbSqlCREATETABLE::GetConstraint(int32_t aIndex) const {
  return ItemAt(fConstraints, aIndex);
}

TzbSqlCloneName* TzbSqlCREATETABLE::GetCloneName(int32_t aIndex) const { return ItemAt(fCloneNames, aIndex); }

// A linear search that returns the position of the first column whose name matches by SameName, or
// -1 when there is none.
int32_t TzbSqlCREATETABLE::ColumnIndex(const std::string& aColumn) const {
  for (size_t i = 0; i < fElements.size(); ++i)
    if (SameName(fElements[i]->ColumnNameStr(), aColumn)) return static_cast<int32_t>(i);
  return -1;
}

// Drops the lists and child nodes. Names, sizes and the resolved locale and code page keep their
// values, so the callers overwrite those.
void TzbSqlCREATETABLE::Clear() {
  fElements.clear();
  fConstraints.clear();
  fCloneNames.clear();
  FSubQuery.reset();
  FSubQueryColumnList.reset();
  FDefaultCompareFlags.reset();
}

// Copies the base part first, then empties the lists and takes deep copies of the source's
// children under this node. The source must not be this node itself, as Clear() would destroy what
// is to be copied.
void TzbSqlCREATETABLE::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCREATETABLE>(aSource);
  TzbSqlLockNode::Assign(aSource);
  Clear();
  CopyName(FTableName, source.FTableName);
  CopyName(FDatabaseName, source.FDatabaseName);
  FBlockSize = source.FBlockSize;
  FGrowSize = source.FGrowSize;
  FInitialSize = source.FInitialSize;
  CopyName(FTableDescription, source.FTableDescription);
  CopyName(FStorageEngine, source.FStorageEngine);
  CopyName(FEncryptionEngine, source.FEncryptionEngine);
  CopyName(FEncryptionKey, source.FEncryptionKey);
  CopyName(FDefaultCharacterSet, source.FDefaultCharacterSet);
  // Resolved in the source, as for a column, so the copy does not depend on a later lookup. The
  // locale two lines below is treated alike, and either call can throw for an unknown name.
  FDefaultCodepage = source.DefaultCodepage();
  CopyName(FDefaultCollationName, source.FDefaultCollationName);
  FDefaultLocale = source.DefaultLocale();
  FEmptySubQuery = source.FEmptySubQuery;
  FSubQuery = CloneChild(source.FSubQuery, this);
  FSubQueryColumnList = CloneChild(source.FSubQueryColumnList, this);
  FDefaultCompareFlags = CloneChild(source.FDefaultCompareFlags, this);
  CloneList(fElements, source.fElements, this);
  CloneList(fConstraints, source.fConstraints, this);
  CloneList(fCloneNames, source.fCloneNames, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlCREATETABLE::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCREATETABLE>(aParent);
  node->Assign(*this);
  return node;
}

// Strings are compared exactly here, while the index and drop statements use SameName. Default
// code page and locale go through their getters, so a parsed statement with a pending name matches
// a reloaded one that already has the number.
bool TzbSqlCREATETABLE::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlCREATETABLE*>(aNode);
  return o && FTableName.Str() == o->FTableName.Str() && FBlockSize == o->FBlockSize &&
         FDefaultCharacterSet.Str() == o->FDefaultCharacterSet.Str() &&
         DefaultCodepage() == o->DefaultCodepage() &&
         FDefaultCollationName.Str() == o->FDefaultCollationName.Str() && DefaultLocale() == o->DefaultLocale() &&
         FEncryptionEngine.Str() == o->FEncryptionEngine.Str() && FEncryptionKey.Str() == o->FEncryptionKey.Str() &&
         FStorageEngine.Str() == o->FStorageEngine.Str() && FEmptySubQuery == o->FEmptySubQuery &&
         FGrowSize == o->FGrowSize && FInitialSize == o->FInitialSize &&
         FTableDescription.Str() == o->FTableDescription.Str() &&
         NodesIdentical(FDefaultCompareFlags.get(), o->FDefaultCompareFlags.get()) &&
         NodesIdentical(FSubQuery.get(), o->FSubQuery.get()) &&
         NodesIdentical(FSubQueryColumnList.get(), o->FSubQueryColumnList.get()) &&
         SameLists(fElements, o->fElements) && SameLists(fConstraints, o->fConstraints) &&
         SameLists(fCloneNames, o->fCloneNames);
}

// Rebuilds the statement in the order of SaveToStream, with three counted lists in the middle.
// Clear() has to come first, since the lists are filled by appending.
void TzbSqlCREATETABLE::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  ReadName(aReader, FTableName);
  FBlockSize = aReader.ReadInt();
  FGrowSize = aReader.ReadInt();
  FInitialSize = aReader.ReadInt();
  ReadWideName(aReader, FTableDescription);
  ReadName(aReader, FStorageEngine);
  ReadName(aReader, FEncryptionEngine);
  ReadName(aReader, FEncryptionKey);
  ReadName(aReader, FDefaultCharacterSet);
  FDefaultCodepage = aReader.ReadInt();
  ReadName(aReader, FDefaultCollationName);
  FDefaultLocale = static_cast<uint32_t>(aReader.ReadInt());
  FSubQuery = ReadOptChild<TzbSqlSELECT>(aReader, this);
  FSubQueryColumnList = ReadOptChild<TzbSqlNodeList>(aReader, this);
  FEmptySubQuery = aReader.ReadBool();
  int32_t count = aReader.ReadCount(2);
  for (int32_t i = 0; i < count; ++i) AddElement(aReader.ReadChild<TzbSqlTableElement>(this));
  count = aReader.ReadCount(2);
  for (int32_t i = 0; i < count; ++i) AddConstraint(aReader.ReadChild<TzbSqlTableConstraint>(this));
  count = aReader.ReadCount(2);
  // The overload taking a node is chosen here, so the stored FIndex survives and the clone keeps
  // its place among the columns.
  for (int32_t i = 0; i < count; ++i) AddCloneName(aReader.ReadChild<TzbSqlCloneName>(this));
  // Emptied before the version test, so a version-1 record cannot leave the qualifier of an
  // earlier load behind. FDefaultCompareFlags needs no such line, because Clear() has already
  // reset it.
  FDatabaseName = TzbSqlName();
  if (aReader.Version() < 2) return;
  ReadName(aReader, FDatabaseName);
  FDefaultCompareFlags = ReadOptChild<TzbSqlCompareFlags>(aReader, this);
}

// The fields in the first part are also the whole of a version-1 record. The database name and
// compare flags stand last, so the reader can stop before them for an older version.
void TzbSqlCREATETABLE::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteName(aWriter, FTableName);
  aWriter.WriteInt(FBlockSize);
  aWriter.WriteInt(FGrowSize);
  aWriter.WriteInt(FInitialSize);
  WriteWideName(aWriter, FTableDescription);
  WriteName(aWriter, FStorageEngine);
  WriteName(aWriter, FEncryptionEngine);
  WriteName(aWriter, FEncryptionKey);
  WriteName(aWriter, FDefaultCharacterSet);
  aWriter.WriteInt(DefaultCodepage());
  WriteName(aWriter, FDefaultCollationName);
  aWriter.WriteInt(static_cast<int32_t>(DefaultLocale()));
  aWriter.WriteNodeOpt(FSubQuery.get());
  aWriter.WriteNodeOpt(FSubQueryColumnList.get());
  aWriter.WriteBool(FEmptySubQuery);
  aWriter.WriteInt(ElementCount());
  for (const auto& element : fElements) aWriter.WriteNode(*element);
  aWriter.WriteInt(ConstraintCount());
  for (const auto& constraint : fConstraints) aWriter.WriteNode(*constraint);
  aWriter.WriteInt(CloneNameCount());
  for (const auto& clone : fCloneNames) aWriter.WriteNode(*clone);
  // The qualifier is stored as written. An unqualified CREATE TABLE stays unqualified after
  // reloading and follows the default database then, unlike CREATE INDEX, which stores the
  // resolved name.
  WriteName(aWriter, FDatabaseName);
  aWriter.WriteNodeOpt(FDefaultCompareFlags.get());
}

std::string TzbSqlCREATETABLE::ToString() const {
  std::string text = "CREATE TABLE " + QuotedName(FTableName) + " ";
  // A block size of 4 is not printed; a size of 8 gives "BLOCKSIZE: 8 K ".
  if (FBlockSize != 4) text += Format("BLOCKSIZE: %d K ", {FBlockSize});
  if (!fElements.empty()) {
    text += "(";
    for (size_t i = 0; i < fElements.size(); ++i) text += (i ? ", " : "") + fElements[i]->ToString();
    text += ") ";
  }
  for (const auto& constraint : fConstraints) text += constraint->ToString();
  return text;
}

// Goes into the subquery only. Column definitions and constraints are not passed to the callback,
// so a caller that needs them must go through GetElement and GetConstraint.
void TzbSqlCREATETABLE::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSubQuery) FSubQuery->Traverse(aCallback, aUserData, aIncludeNested);
}

// Takes back the bound state of the statement and of its subquery together, so neither keeps a
// binding the other has lost.
void TzbSqlCREATETABLE::Unbind() {
  fBound = false;
  // The cast gives null both for a missing subquery and for a node that is not a root node, so one
  // test covers both.
  if (auto* query = dynamic_cast<TzbSqlRootNode*>(FSubQuery.get())) query->Unbind();
}

// --- TzbSqlIndexElement ------------------------------------------------------

TzbSqlIndexElement::TzbSqlIndexElement(TzbSqlNode* aParent) : TzbSqlNode(aParent) {}

TzbSqlIndexElement::~TzbSqlIndexElement() = default;

// FLocaleInt is signed, but ResolveLocale works on an unsigned reference, so the lookup runs on a
// local copy that is then written back. The returned value is ignored because the copy already
// holds it. If the name is unknown, the throw leaves FLocaleInt unchanged.
uint32_t TzbSqlIndexElement::Locale() const {
  uint32_t value = static_cast<uint32_t>(FLocaleInt);
  ResolveLocale(value, FCollationName, "Unknown collation:%s");
  FLocaleInt = static_cast<int32_t>(value);
  return value;
}

// Unlike a table column, an index column is copied without a lookup: the raw number and the
// collation name both go over, and the copy resolves the name when Locale() is first called on it.
void TzbSqlIndexElement::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlIndexElement>(aSource);
  FIgnoreCase = source.FIgnoreCase;
  FCompareFlags = CloneChild(source.FCompareFlags, this);
  FNullBehaviour = source.FNullBehaviour;
  CopyName(FCollationName, source.FCollationName);
  FCol = CloneChild(source.FCol, this);
  FDescending = source.FDescending;
  FLocaleInt = source.FLocaleInt;
}

std::unique_ptr<TzbSqlNode> TzbSqlIndexElement::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlIndexElement>(aParent);
  node->Assign(*this);
  return node;
}

// The locale number is compared and the collation name is not. The name is absent from the stored
// record, so a reloaded element could not match its original by name.
bool TzbSqlIndexElement::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlIndexElement*>(aNode);
  return o && NodesIdentical(FCol.get(), o->FCol.get()) && FIgnoreCase == o->FIgnoreCase &&
         FDescending == o->FDescending && FNullBehaviour == o->FNullBehaviour &&
         Locale() == o->Locale() && NodesIdentical(FCompareFlags.get(), o->FCompareFlags.get());
}

// The record holds the locale as a number and no collation name. After loading a new node,
// Locale() therefore returns the stored number directly.
void TzbSqlIndexElement::LoadFromStream(TzbSqlPSMReader& aReader) {
  FCol = aReader.ReadChild<TzbSqlColumn>(this);
  FDescending = aReader.ReadBool();
  FIgnoreCase = aReader.ReadBool();
  FCompareFlags = ReadOptChild<TzbSqlCompareFlags>(aReader, this);
  FLocaleInt = aReader.ReadInt();
  FNullBehaviour = ReadEnum(aReader, nbFilterNonNull);
}

void TzbSqlIndexElement::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  if (FCol) aWriter.WriteNode(*FCol); else aWriter.WriteNoNode();
  aWriter.WriteBool(FDescending);
  aWriter.WriteBool(FIgnoreCase);
  aWriter.WriteNodeOpt(FCompareFlags.get());
  // Locale() must be used instead of FLocaleInt: with a name still pending the field is 0, and as
  // the name is not stored, the collation would be lost.
  aWriter.WriteInt(static_cast<int32_t>(Locale()));
  aWriter.WriteInt(FNullBehaviour);
}

std::string TzbSqlIndexElement::ToString() const {
  std::string text = FCol ? FCol->ToString() : std::string();
  if (FDescending) text += " DESC";
  // Prints the stored number without calling Locale(), so making the text neither looks up a name
  // nor throws. With FLocaleInt at 1033 it adds " LOCALE:1033".
  if (FLocaleInt != 0) text += Format(" LOCALE:%d", {FLocaleInt});
  if (FCompareFlags) text += FCompareFlags->ToString();
  // A null behaviour that is not among these cases adds no text, which leaves the default
  // unmentioned.
  switch (FNullBehaviour) {
    case nbTop: text += " NULLS AT TOP"; break;
    case nbBottom: text += " NULLS AT BOTTOM"; break;
    case nbAsAscend: text += " NULLS AS ASCEND"; break;
    case nbFilterNull: text += " NO NULLS"; break;
    case nbFilterNonNull: text += " NULLS ONLY"; break;
  }
  return text;
}

// --- TzbSqlCREATEINDEX -------------------------------------------------------

TzbSqlCREATEINDEX::TzbSqlCREATEINDEX(TzbSqlNode* aParent) : TzbSqlCREATE(aParent) {}

TzbSqlCREATEINDEX::~TzbSqlCREATEINDEX() = default;

std::string TzbSqlCREATEINDEX::DatabaseNameStr() const { return DatabaseNameOf(*this, FDatabaseName); }

TzbSqlIndexElement* TzbSqlCREATEINDEX::AddElement(std::unique_ptr<TzbSqlIndexElement> aElement) {
  fElements.push_back(std::move(aElement));
  return fElements.back().get();
}

TzbSqlIndexElement* TzbSqlCREATEINDEX::GetElement(int32_t aIndex) const { return ItemAt(fElements, aIndex); }

// No Clear() is needed, because CloneList empties the element list before filling it.
void TzbSqlCREATEINDEX::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCREATEINDEX>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FPrimary = source.FPrimary;
  FUnique = source.FUnique;
  CopyName(FIndexName, source.FIndexName);
  CopyName(FTableName, source.FTableName);
  CopyName(FDatabaseName, source.FDatabaseName);
  CloneList(fElements, source.fElements, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlCREATEINDEX::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCREATEINDEX>(aParent);
  node->Assign(*this);
  return node;
}

// Compares resolved database names. An unqualified statement equals one that names the default
// database, which also lets a statement match its reloaded copy, whose qualifier was filled in by
// SaveToStream.
bool TzbSqlCREATEINDEX::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlCREATEINDEX*>(aNode);
  return o && FPrimary == o->FPrimary && FUnique == o->FUnique && SameName(FIndexName, o->FIndexName) &&
         SameName(FTableName, o->FTableName) && SameName(DatabaseNameStr(), o->DatabaseNameStr()) &&
         SameLists(fElements, o->fElements);
}

// Unique is read before primary, as it is written. Both are single flags, so a changed order would
// not fail but would turn one kind of index into the other.
void TzbSqlCREATEINDEX::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  FUnique = aReader.ReadBool();
  FPrimary = aReader.ReadBool();
  ReadName(aReader, FIndexName);
  ReadName(aReader, FTableName);
  ReadName(aReader, FDatabaseName);
  const int32_t count = aReader.ReadCount(2);
  for (int32_t i = 0; i < count; ++i) AddElement(aReader.ReadChild<TzbSqlIndexElement>(this));
}

void TzbSqlCREATEINDEX::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteBool(FUnique);
  aWriter.WriteBool(FPrimary);
  WriteName(aWriter, FIndexName);
  WriteName(aWriter, FTableName);
  // Stores the resolved name, which LoadFromStream reads into FDatabaseName. The reloaded
  // statement is thus tied to the database that applied when it was saved, even if the default
  // differs later.
  aWriter.WriteLString(DatabaseNameStr());
  aWriter.WriteInt(ElementCount());
  for (const auto& element : fElements) aWriter.WriteNode(*element);
}

// For a unique index i on table t with a descending column c the text is "CREATE UNIQUE INDEX i ON
// t (c DESC)".
std::string TzbSqlCREATEINDEX::ToString() const {
  std::string text = std::string("CREATE") + (FUnique ? " UNIQUE" : "") + " INDEX " + FIndexName.Str() + " ON " +
                     FTableName.Str() + " (";
  for (size_t i = 0; i < fElements.size(); ++i) text += (i ? ", " : "") + fElements[i]->ToString();
  return text + ")";
}

// --- TzbSqlDROPINDEX, TzbSqlDROPTABLE ----------------------------------------

std::string TzbSqlDROPINDEX::DatabaseNameStr() const { return DatabaseNameOf(*this, FDatabaseName); }

// Copies the qualifier as written and not the resolved name, so a copy of an unqualified statement
// still follows the default database of its own root node.
void TzbSqlDROPINDEX::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlDROPINDEX>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FCheckExists = source.FCheckExists;
  CopyName(FIndexName, source.FIndexName);
  CopyName(FTableName, source.FTableName);
  CopyName(FDatabaseName, source.FDatabaseName);
}

std::unique_ptr<TzbSqlNode> TzbSqlDROPINDEX::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlDROPINDEX>(aParent);
  node->Assign(*this);
  return node;
}

// Uses the resolved database names, in line with SaveToStream, which stores the resolved one.
// Comparing the fields would make an unqualified statement differ from its own reloaded copy.
bool TzbSqlDROPINDEX::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlDROPINDEX*>(aNode);
  return o && FCheckExists == o->FCheckExists && SameName(FIndexName, o->FIndexName) &&
         SameName(FTableName, o->FTableName) && SameName(DatabaseNameStr(), o->DatabaseNameStr());
}

// The record starts with the database, then the index, then the table. This differs from CREATE
// INDEX, where the database comes last of the three names, so the two layouts cannot be exchanged.
void TzbSqlDROPINDEX::LoadFromStream(TzbSqlPSMReader& aReader) {
  ReadName(aReader, FDatabaseName);
  ReadName(aReader, FIndexName);
  ReadName(aReader, FTableName);
  FCheckExists = aReader.ReadBool();
}

void TzbSqlDROPINDEX::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(DatabaseNameStr());
  WriteName(aWriter, FIndexName);
  WriteName(aWriter, FTableName);
  aWriter.WriteBool(FCheckExists);
}

// Builds the full path in the order database, table, index, for example "DROP INDEX IF EXISTS
// db.t.i". The database part and its dot are left out when no name can be resolved.
std::string TzbSqlDROPINDEX::ToString() const {
  const std::string database = DatabaseNameStr();
  return std::string("DROP INDEX ") + (FCheckExists ? "IF EXISTS " : "") +
         (database.empty() ? std::string() : database + ".") + FTableName.Str() + "." + FIndexName.Str();
}

std::string TzbSqlDROPTABLE::DatabaseNameStr() const { return DatabaseNameOf(*this, FDatabaseName); }

void TzbSqlDROPTABLE::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlDROPTABLE>(aSource);
  TzbSqlLockNode::Assign(aSource);
  FCheckExists = source.FCheckExists;
  CopyName(FTableName, source.FTableName);
  CopyName(FDatabaseName, source.FDatabaseName);
}

std::unique_ptr<TzbSqlNode> TzbSqlDROPTABLE::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlDROPTABLE>(aParent);
  node->Assign(*this);
  return node;
}

// Compares the qualifiers as written, so "DROP TABLE t" and "DROP TABLE db.t" differ even when db
// is the default. This fits SaveToStream, which also stores the written form.
bool TzbSqlDROPTABLE::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlDROPTABLE*>(aNode);
  return o && FCheckExists == o->FCheckExists && SameName(FTableName, o->FTableName) &&
         SameName(FDatabaseName, o->FDatabaseName);
}

// Version 2 adds the database qualifier, so that a stored DROP TABLE acts
// on the database it names; a version-1 record has none.
void TzbSqlDROPTABLE::LoadFromStream(TzbSqlPSMReader& aReader) {
  ReadName(aReader, FTableName);
  FCheckExists = aReader.ReadBool();
  FDatabaseName = TzbSqlName();
  if (aReader.Version() >= 2) ReadName(aReader, FDatabaseName);
}

// The qualifier goes last so that the first two fields keep the version-1 layout. It is stored
// unresolved: an empty one remains empty, and DatabaseNameStr() applies the default again after
// loading.
void TzbSqlDROPTABLE::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteName(aWriter, FTableName);
  aWriter.WriteBool(FCheckExists);
  WriteName(aWriter, FDatabaseName);
}

std::string TzbSqlDROPTABLE::ToString() const {
  return std::string("DROP TABLE ") + (FCheckExists ? "IF EXISTS " : "") + FTableName.Str();
}

// --- TzbSqlALTERTABLE --------------------------------------------------------

TzbSqlALTERTABLE::TzbSqlALTERTABLE(TzbSqlNode* aParent) : TzbSqlALTER(aParent) {}

TzbSqlALTERTABLE::~TzbSqlALTERTABLE() = default;

std::string TzbSqlALTERTABLE::DatabaseNameStr() const { return DatabaseNameOf(*this, FDatabaseName); }

// Looks up the character set of the new column type on first use and keeps the number. It matters
// only with FChangeType set; Assign and Equals avoid the call otherwise.
int32_t TzbSqlALTERTABLE::NewCodePage() const { return ResolveCodepage(FNewCodePage, FNewCharacterSet); }

uint32_t TzbSqlALTERTABLE::NewLocale() const {
  return ResolveLocale(FNewLocale, FNewCollationName, "Invalid collation name:%s");
}

// Resets the children and the name of the constraint to drop. FNewCompareFlags is not touched
// here, so Assign and LoadFromStream replace it themselves.
void TzbSqlALTERTABLE::Clear() {
  FCol.reset();
  FDefaultValue.reset();
  FElementToAdd.reset();
  FConstraintToAdd.reset();
  FConstraintToDrop = TzbSqlName();
}

// Copies the fields of all alteration kinds without looking at FAlteration, so the copy is
// complete whichever kind is set. The source must be a different node, since Clear() runs first.
void TzbSqlALTERTABLE::Assign(const TzbSqlNode& aSource) {
  const auto& s = SourceAs<TzbSqlALTERTABLE>(aSource);
  TzbSqlLockNode::Assign(aSource);
  Clear();
  FAlteration = s.FAlteration;
  FCheckExists = s.FCheckExists;
  FCol = CloneChild(s.FCol, this);
  FDefaultType = s.FDefaultType;
  FDefaultValue = CloneChild(s.FDefaultValue, this);
  FDropDefault = s.FDropDefault;
  FAddRequired = s.FAddRequired;
  FDropRequired = s.FDropRequired;
  FElementToAdd = CloneChild(s.FElementToAdd, this);
  CopyName(FTableName, s.FTableName);
  CopyName(FDatabaseName, s.FDatabaseName);
  CopyName(FTableDescription, s.FTableDescription);
  CopyName(FColumnDescription, s.FColumnDescription);
  FConstraintToAdd = CloneChild(s.FConstraintToAdd, this);
  CopyName(FConstraintToDrop, s.FConstraintToDrop);
  CopyName(FConstraintName, s.FConstraintName);
  FAccessQualifier = s.FAccessQualifier;
  FChangeType = s.FChangeType;
  FChangeName = s.FChangeName;
  CopyName(FNewName, s.FNewName);
  FNewDataType = s.FNewDataType;
  FNewDecimalPlaces = s.FNewDecimalPlaces;
  FNewSize = s.FNewSize;
  CopyName(FNewCharacterSet, s.FNewCharacterSet);
  // Names are looked up only when the type changes. For other alterations the raw number is
  // copied, so a leftover name that means nothing to the statement cannot make the copy throw. The
  // locale below follows the same rule.
  FNewCodePage = s.FChangeType ? s.NewCodePage() : s.FNewCodePage;
  CopyName(FNewCollationName, s.FNewCollationName);
  FNewLocale = s.FChangeType ? s.NewLocale() : s.FNewLocale;
  FNewCompareFlags = CloneChild(s.FNewCompareFlags, this);
  FBestFit = s.FBestFit;
}

std::unique_ptr<TzbSqlNode> TzbSqlALTERTABLE::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlALTERTABLE>(aParent);
  node->Assign(*this);
  return node;
}

// Compares in two stages: what applies to any alteration, then the new column type. The database
// names are compared resolved, because SaveToStream stores them that way.
bool TzbSqlALTERTABLE::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlALTERTABLE*>(aNode);
  if (!o) return false;
  const bool same =
      FAlteration == o->FAlteration && FCheckExists == o->FCheckExists && NodesIdentical(FCol.get(), o->FCol.get()) &&
      FDefaultType == o->FDefaultType && NodesIdentical(FDefaultValue.get(), o->FDefaultValue.get()) &&
      FDropDefault == o->FDropDefault && FAddRequired == o->FAddRequired && FDropRequired == o->FDropRequired &&
      NodesIdentical(FElementToAdd.get(), o->FElementToAdd.get()) && SameName(FTableName, o->FTableName) &&
      SameName(DatabaseNameStr(), o->DatabaseNameStr()) &&
      FTableDescription.Str() == o->FTableDescription.Str() &&
      FColumnDescription.Str() == o->FColumnDescription.Str() &&
      NodesIdentical(FConstraintToAdd.get(), o->FConstraintToAdd.get()) &&
      SameName(FConstraintToDrop, o->FConstraintToDrop) && SameName(FConstraintName, o->FConstraintName) &&
      FAccessQualifier == o->FAccessQualifier && FChangeType == o->FChangeType && FChangeName == o->FChangeName &&
      SameName(FNewName, o->FNewName);
  // Without a type change the remaining fields carry no meaning. They are not stored either, so
  // comparing them could make a statement differ from its reloaded copy, and their getters could
  // throw for an unused name.
  if (!same || !FChangeType) return same;
  return FNewDataType == o->FNewDataType && FNewDecimalPlaces == o->FNewDecimalPlaces && FNewSize == o->FNewSize &&
         SameName(FNewCharacterSet, o->FNewCharacterSet) && NewCodePage() == o->NewCodePage() &&
         SameName(FNewCollationName, o->FNewCollationName) && NewLocale() == o->NewLocale() &&
         NodesIdentical(FNewCompareFlags.get(), o->FNewCompareFlags.get());
}

// Reads a record in three steps: the version-1 part, the part added in version 2, and the new
// column type, which is present only when FChangeType is set. Each early return marks the end of a
// shorter record.
void TzbSqlALTERTABLE::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  FAlteration = ReadEnum(aReader, saRenameTable);
  FCheckExists = aReader.ReadBool();
  FCol = ReadOptChild<TzbSqlColumn>(aReader, this);
  FDefaultType = ReadEnum(aReader, dtCurrentUser);
  // The literal is read as an optional node whatever FDefaultType says. That differs from the
  // column record, where the default type decides whether a literal follows.
  FDefaultValue = ReadOptChild<TzbSqlLiteral>(aReader, this);
  FDropDefault = aReader.ReadBool();
  FAddRequired = aReader.ReadBool();
  FDropRequired = aReader.ReadBool();
  FElementToAdd = ReadOptChild<TzbSqlTableElement>(aReader, this);
  ReadName(aReader, FTableName);
  ReadName(aReader, FDatabaseName);
  ReadWideName(aReader, FTableDescription);
  ReadWideName(aReader, FColumnDescription);
  FConstraintToAdd = ReadOptChild<TzbSqlTableConstraint>(aReader, this);
  ReadName(aReader, FConstraintToDrop);
  ReadName(aReader, FConstraintName);
  // Sets what a version-1 record does not hold: no preference, no type change, no rename. This has
  // to happen before the version test, or a reused node would keep the values of its last load.
  FAccessQualifier = aqNopref;
  FChangeType = false;
  FChangeName = false;
  FNewName = TzbSqlName();
  FNewCompareFlags.reset();
  if (aReader.Version() < 2) return;
  FAccessQualifier = ReadEnum(aReader, aqRestrict);
  FChangeType = aReader.ReadBool();
  FChangeName = aReader.ReadBool();
  ReadName(aReader, FNewName);
  // The new type, size, code page and locale are not reset when the record ends here. They may
  // hold old values, so they must be read only when FChangeType is true.
  if (!FChangeType) return;
  FNewDataType = ReadEnum(aReader, kLastFieldType);
  FNewDecimalPlaces = aReader.ReadInt();
  FNewSize = aReader.ReadInt();
  ReadName(aReader, FNewCharacterSet);
  FNewCodePage = aReader.ReadInt();
  ReadName(aReader, FNewCollationName);
  FNewLocale = static_cast<uint32_t>(aReader.ReadInt());
  FNewCompareFlags = aReader.ReadChild<TzbSqlCompareFlags>(this);
  // A CAST without a collation clause stores its flags all off; it had none.
  const TzbSqlCompareFlags& f = *FNewCompareFlags;
  // Turns the placeholder written by SaveToStream back into no node, so that Equals matches the
  // original. The locale and name must be empty as well: a collation that was given with these
  // flags off keeps its node.
  if (FNewLocale == 0 && FNewCollationName.Str().empty() && !f.FIgnoreKanaType && !f.FIgnoreNonSpace &&
      !f.FIgnoreSymbols && !f.FIgnoreWidth && !f.FUseStringSort)
    FNewCompareFlags.reset();
}

// Writes the counterpart of LoadFromStream in the current layout. FChangeType goes out before the
// type fields because the reader uses it to decide whether they follow.
void TzbSqlALTERTABLE::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(FAlteration);
  aWriter.WriteBool(FCheckExists);
  aWriter.WriteNodeOpt(FCol.get());
  aWriter.WriteInt(FDefaultType);
  aWriter.WriteNodeOpt(FDefaultValue.get());
  aWriter.WriteBool(FDropDefault);
  aWriter.WriteBool(FAddRequired);
  aWriter.WriteBool(FDropRequired);
  aWriter.WriteNodeOpt(FElementToAdd.get());
  WriteName(aWriter, FTableName);
  // The resolved database is stored, so the reloaded statement alters the table in the same
  // database even when the default has changed.
  aWriter.WriteLString(DatabaseNameStr());
  WriteWideName(aWriter, FTableDescription);
  WriteWideName(aWriter, FColumnDescription);
  aWriter.WriteNodeOpt(FConstraintToAdd.get());
  WriteName(aWriter, FConstraintToDrop);
  WriteName(aWriter, FConstraintName);
  aWriter.WriteInt(FAccessQualifier);
  aWriter.WriteBool(FChangeType);
  aWriter.WriteBool(FChangeName);
  WriteName(aWriter, FNewName);
  // Ends the record for alterations that keep the type. It also keeps the lookups below from
  // running, so an unused collation name cannot prevent saving.
  if (!FChangeType) return;
  aWriter.WriteInt(FNewDataType);
  aWriter.WriteInt(FNewDecimalPlaces);
  aWriter.WriteInt(FNewSize);
  WriteName(aWriter, FNewCharacterSet);
  aWriter.WriteInt(NewCodePage());
  WriteName(aWriter, FNewCollationName);
  aWriter.WriteInt(static_cast<int32_t>(NewLocale()));
  // The record needs a flags node; a CAST without a collation stores all
  // flags off.
  if (FNewCompareFlags) {
    aWriter.WriteNode(*FNewCompareFlags);
  } else {
    // A temporary node without a parent stands in for the missing flags, since the reader takes
    // this child with ReadChild and not as an optional one.
    TzbSqlCompareFlags none(nullptr);
    aWriter.WriteNode(none);
  }
}

std::string TzbSqlALTERTABLE::ToString() const {
  const std::string database = DatabaseNameStr();
  std::string text = "ALTER TABLE " + (database.empty() ? std::string() : database + ".") + FTableName.Str();
  // FCol may be null, for instance when a constraint is added, so the column text is prepared with
  // an empty fallback before the switch.
  const std::string column = FCol ? FCol->ToString() : std::string();
  switch (FAlteration) {
    case saAdd: text += " ADD" + (FElementToAdd ? FElementToAdd->ToString() : std::string()); break;
    case saAlter:
      text += " ALTER " + column;
      // DROP DEFAULT is tested first; otherwise a missing literal is printed as NULL. For column c
      // of table t with no value this gives "ALTER TABLE t ALTER c SET DEFAULT NULL" when no
      // database name is known.
      if (FDropDefault)
        text += " DROP DEFAULT";
      else
        text += " SET DEFAULT " + (FDefaultValue ? FDefaultValue->ToString() : std::string("NULL"));
      break;
    case saDrop: text += " DROP " + column; break;
    case saAddConstraint: text += "ADD CONSTRAINT"; break;
    case saDropConstraint: text += "DROP CONSTRAINT"; break;
    default: break;
  }
  return text;
}

// Visits the parts of all alteration kinds; those that do not apply are null and are skipped. A
// column or constraint to add is traversed by its own method, which reaches the check expressions
// inside it.
void TzbSqlALTERTABLE::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCol) FCol->Traverse(aCallback, aUserData, aIncludeNested);
  if (FDefaultValue) FDefaultValue->Traverse(aCallback, aUserData, aIncludeNested);
  if (FElementToAdd) FElementToAdd->Traverse(aCallback, aUserData, aIncludeNested);
  if (FConstraintToAdd) FConstraintToAdd->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- Aliases -----------------------------------------------------------------

void TzbSqlCREATEALIAS::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCREATEALIAS>(aSource);
  TzbSqlLockNode::Assign(aSource);
  CopyName(FAliasName, source.FAliasName);
  CopyName(FAliasPath, source.FAliasPath);
  // Both flags are plain values, and the path is copied as text: neither copying nor comparing an
  // alias statement touches the folder it names.
  FEnforce = source.FEnforce;
  FInMemory = source.FInMemory;
}

std::unique_ptr<TzbSqlNode> TzbSqlCREATEALIAS::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCREATEALIAS>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlCREATEALIAS::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlCREATEALIAS*>(aNode);
  return o && SameName(FAliasName, o->FAliasName) && SameName(FAliasPath, o->FAliasPath) &&
         FEnforce == o->FEnforce && FInMemory == o->FInMemory;
}

void TzbSqlCREATEALIAS::LoadFromStream(TzbSqlPSMReader& aReader) {
  ReadName(aReader, FAliasName);
  ReadName(aReader, FAliasPath);
  FEnforce = aReader.ReadBool();
  // The version is tested first, and the short circuit is needed: a version-1 record has no such
  // flag, and ReadBool would consume data of whatever follows. The result is then false.
  FInMemory = aReader.Version() >= 2 && aReader.ReadBool();
}

void TzbSqlCREATEALIAS::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteName(aWriter, FAliasName);
  WriteName(aWriter, FAliasPath);
  aWriter.WriteBool(FEnforce);
  // Added at the end, so the fields before it keep the version-1 layout that LoadFromStream still
  // accepts.
  aWriter.WriteBool(FInMemory);
}

std::string TzbSqlCREATEALIAS::ToString() const {
  return "CREATE ALIAS " + FAliasName.Str() + " FROM " + FAliasPath.Str() + (FEnforce ? " ENFORCE" : "");
}

// Carries over both the new name and the new path, although a statement is printed with only one
// of them.
void TzbSqlALTERALIAS::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlALTERALIAS>(aSource);
  TzbSqlLockNode::Assign(aSource);
  CopyName(FAliasName, source.FAliasName);
  CopyName(FAliasNewName, source.FAliasNewName);
  CopyName(FAliasPath, source.FAliasPath);
  FEnforce = source.FEnforce;
}

std::unique_ptr<TzbSqlNode> TzbSqlALTERALIAS::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlALTERALIAS>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlALTERALIAS::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlALTERALIAS*>(aNode);
  return o && SameName(FAliasName, o->FAliasName) && SameName(FAliasNewName, o->FAliasNewName) &&
         SameName(FAliasPath, o->FAliasPath) && FEnforce == o->FEnforce;
}

// The three names follow one another as old name, new name, path. They look alike in the record,
// so the order here and in SaveToStream is all that tells them apart.
void TzbSqlALTERALIAS::LoadFromStream(TzbSqlPSMReader& aReader) {
  ReadName(aReader, FAliasName);
  ReadName(aReader, FAliasNewName);
  ReadName(aReader, FAliasPath);
  FEnforce = aReader.ReadBool();
}

void TzbSqlALTERALIAS::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  WriteName(aWriter, FAliasName);
  WriteName(aWriter, FAliasNewName);
  WriteName(aWriter, FAliasPath);
  aWriter.WriteBool(FEnforce);
}

std::string TzbSqlALTERALIAS::ToString() const {
  std::string text = "ALTER ALIAS " + FAliasName.Str() + " SET ";
  const std::string path = FAliasPath.Str();
  // The path decides the form: if one is set, the text is "ALTER ALIAS a SET PATH TO p", with
  // ENFORCE when asked for, and the new name is not mentioned. With an empty path the statement is
  // a rename, "ALTER ALIAS a SET NAME TO b".
  if (!path.empty()) return text + "PATH TO " + path + (FEnforce ? " ENFORCE" : "");
  return text + "NAME TO " + FAliasNewName.Str();
}

void TzbSqlDROPALIAS::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlDROPALIAS>(aSource);
  TzbSqlLockNode::Assign(aSource);
  CopyName(FAliasName, source.FAliasName);
}

std::unique_ptr<TzbSqlNode> TzbSqlDROPALIAS::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlDROPALIAS>(aParent);
  node->Assign(*this);
  return node;
}

// The alias name is the one field of this class that is compared, and it is also the whole record,
// so a reloaded statement needs nothing else to match.
bool TzbSqlDROPALIAS::Equals(const TzbSqlNode* aNode) const {
  const auto* o = dynamic_cast<const TzbSqlDROPALIAS*>(aNode);
  return o && SameName(FAliasName, o->FAliasName);
}

void TzbSqlDROPALIAS::LoadFromStream(TzbSqlPSMReader& aReader) { ReadName(aReader, FAliasName); }

void TzbSqlDROPALIAS::SaveToStream(TzbSqlPSMWriter& aWriter) const { WriteName(aWriter, FAliasName); }

std::string TzbSqlDROPALIAS::ToString() const { return "DROP ALIAS " + FAliasName.Str(); }

// --- TzbSqlAlterSystemPassword -----------------------------------------------

void TzbSqlAlterSystemPassword::Assign(const TzbSqlNode& aSource) {
  SourceAs<TzbSqlAlterSystemPassword>(aSource);
  TzbSqlLockNode::Assign(aSource);
}

std::unique_ptr<TzbSqlNode> TzbSqlAlterSystemPassword::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlAlterSystemPassword>(aParent);
  node->Assign(*this);
  return node;
}

// Always throws, so a routine or other stored block that contains this statement cannot be saved,
// and the password does not reach a stored record through this method.
void TzbSqlAlterSystemPassword::SaveToStream(TzbSqlPSMWriter&) const {
  throw EzbInternalSQLException(std::string("ALTER SYSTEMPASSWORD cannot be stored"));
}

namespace {
// Objects built during static initialization; nothing calls them by name, their construction is
// their whole use. The node classes here whose SaveToStream writes a record have an entry, while
// TzbSqlAlterSystemPassword, which refuses to be stored, has none. A new storable node class needs
// its own line.
TzbSqlNodeRegistration<TzbSqlALTERTABLE> sRegAlterTable;
TzbSqlNodeRegistration<TzbSqlCREATEINDEX> sRegCreateIndex;
TzbSqlNodeRegistration<TzbSqlCREATETABLE> sRegCreateTable;
TzbSqlNodeRegistration<TzbSqlDROPINDEX> sRegDropIndex;
TzbSqlNodeRegistration<TzbSqlDROPTABLE> sRegDropTable;
TzbSqlNodeRegistration<TzbSqlIndexElement> sRegIndexElement;
TzbSqlNodeRegistration<TzbSqlTableConstraint> sRegTableConstraint;
TzbSqlNodeRegistration<TzbSqlTableElement> sRegTableElement;
TzbSqlNodeRegistration<TzbSqlCloneName> sRegCloneName;
TzbSqlNodeRegistration<TzbSqlCREATEALIAS> sRegCreateAlias;
TzbSqlNodeRegistration<TzbSqlALTERALIAS> sRegAlterAlias;
TzbSqlNodeRegistration<TzbSqlDROPALIAS> sRegDropAlias;
}  // namespace
