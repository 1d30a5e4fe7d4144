// The select list, GROUP BY and ORDER BY items, and the VALUES lists.
#include "sql/exec/zbsqlTableExpLists.h"

#include "sql/expr/zbsqlCondExpCast.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/access/zbsqlTableProxy.h"

namespace {

// The collation name goes with the rest: a copy that lost it would order
// and group by another collation than the original.
void AssignCollation(TzbSqlCollation& aTarget, const TzbSqlCollation& aSource, TzbSqlNode* aOwner) {
  // The flags are cloned with aOwner as parent, so the copy shares no node with the source.
  aTarget.FCollationName.SetStr(aSource.CollationNameStr());
  aTarget.FLocaleInt = aSource.FLocaleInt;
  aTarget.FCompareFlags = zbSqlCloneAs(aSource.FCompareFlags.get(), aOwner);
}

bool SameCollation(const TzbSqlCollation& a, const TzbSqlCollation& b) {
  return a.FLocaleInt == b.FLocaleInt && zbSqlSameName(a.CollationNameStr(), b.CollationNameStr()) &&
         TzbSqlNode::NodesIdentical(a.FCompareFlags.get(), b.FCompareFlags.get());
}

// " table.field" or " field".
std::string ColumnText(const TzbSqlBaseColumn& aColumn) {
  // The leading space lets the text be appended straight after a keyword;
  // TzbSqlOrderItem::ToString trims it off. Names are not quoted here, unlike in QualifiedName.
  if (aColumn.TableNameStr().empty()) return " " + aColumn.FieldNameStr();
  return " " + aColumn.TableNameStr() + "." + aColumn.FieldNameStr();
}

// The comparison is of names as written, not of what they resolve to: t.a and a plain a differ
// even when both mean the same column.
bool SameColumn(const TzbSqlBaseColumn& a, const TzbSqlBaseColumn& b) {
  return zbSqlSameName(a.TableNameStr(), b.TableNameStr()) &&
         zbSqlSameName(a.FieldNameStr(), b.FieldNameStr());
}

}  // namespace

// --- TzbSqlSelection ---------------------------------------------------------

TzbSqlSelection::~TzbSqlSelection() {
  FColumn.reset();
  FSimpleExpression.reset();
}

// Adds the item's output column to aTarget under a name not yet taken there: the AS name if there
// is one, else an identifier made from the expression's title.
void TzbSqlSelection::AddColumnDef(TzbSqlColumnListOwner& aTarget) {
  std::string name = FColumn ? FColumn->ColumnNameStr() : std::string();
  if (name.empty() && FSimpleExpression)
    name = zbMakeValidIdentifier(FSimpleExpression->GetTitle(false));
  std::string unique = name;
  // The plain name is tried first, then suffixes from 2 up, so three items called id become id,
  // id_2 and id_3. Each try starts again from name, which avoids id_2_3.
  for (int32_t suffix = 2; aTarget.Columns().Exists(unique); ++suffix) {
    const std::string tail = "_" + std::to_string(suffix);
    // The stem is cut so that stem and suffix stay within 128 characters: a name of 128 keeps its
    // first 126 before _2. Shorter names lose nothing, as substr stops at their end.
    unique = name.substr(0, 128 - tail.size()) + tail;
  }
  // The list gets a plain pointer; the expression remains owned by this item.
  aTarget.Columns().AddColumn(unique, FSimpleExpression.get());
}

// Both children are cloned with this item as parent, so the copy can be changed or freed apart
// from its source.
void TzbSqlSelection::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlSelection>(aSource);
  FSimpleExpression = zbSqlCloneAs(source.FSimpleExpression.get(), this);
  FColumn = zbSqlCloneAs(source.FColumn.get(), this);
}

// Clone is a new node plus Assign, the pattern of the node classes below as well. A field added to
// a class must therefore go into Assign, or clones lose it without notice, and also into Equals
// and the two stream methods.
std::unique_ptr<TzbSqlNode> TzbSqlSelection::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlSelection>(aParent);
  node->Assign(*this);
  return node;
}

// A null aNode or one of another class fails the cast and compares unequal.
bool TzbSqlSelection::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlSelection*>(aNode);
  return other && NodesIdentical(FSimpleExpression.get(), other->FSimpleExpression.get()) &&
         NodesIdentical(FColumn.get(), other->FColumn.get());
}

// Reads in the order SaveToStream writes: the expression, which must be there, then the optional
// column.
void TzbSqlSelection::LoadFromStream(TzbSqlPSMReader& aReader) {
  FSimpleExpression = aReader.ReadChild<TzbSqlSimpleExpression>(this);
  FColumn = zbSqlReadChildOpt<TzbSqlColumn>(aReader, this);
}

void TzbSqlSelection::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  // Refused before anything is written, since LoadFromStream has no form for a missing expression.
  if (!FSimpleExpression) NotImplementedError(ClassName() + " without its expression");
  aWriter.WriteNode(*FSimpleExpression);
  aWriter.WriteNodeOpt(FColumn.get());
}

std::string TzbSqlSelection::ToString() const {
  std::string text = FSimpleExpression ? FSimpleExpression->ToString() : std::string();
  // No space is added after AS; it has to come with the column's text.
  if (FColumn) text += " AS" + FColumn->ToString();
  return text;
}

// Visits the item before its children, the expression before the column. aIncludeNested is handed
// down unchanged, so the children decide about sub-queries.
void TzbSqlSelection::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                               bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSimpleExpression) FSimpleExpression->Traverse(aCallback, aUserData, aIncludeNested);
  if (FColumn) FColumn->Traverse(aCallback, aUserData, aIncludeNested);
}

TzbSqlSelection* TzbSqlSelectionList::GetSelection(int32_t aIndex) const {
  return zbSqlListItem<TzbSqlSelection>(*this, aIndex);
}

// The class is checked before the base list stores the item, because GetSelection hands items out
// as TzbSqlSelection. The other lists here do the same with their own item class.
TzbSqlNode* TzbSqlSelectionList::Add(TzbSqlNode* aItem) {
  return TzbSqlNodeList::Add(zbSqlCheckedItem<TzbSqlSelection>(aItem));
}

std::unique_ptr<TzbSqlNode> TzbSqlSelectionList::Clone(TzbSqlNode* aParent) const {
  auto list = std::make_unique<TzbSqlSelectionList>(aParent);
  list->Assign(*this);
  return list;
}

// --- ORDER BY ----------------------------------------------------------------

std::string TzbSqlOrderColumn::QualifiedName() const {
  // Gives the name in a form that can be put back into SQL: a field called Order Date in table t
  // becomes t."Order Date", and a reserved word is quoted likewise.
  std::string field = FieldNameStr();
  if (field.find(' ') != std::string::npos || zbSqlIsReservedWord(field))
    field = "\"" + field + "\"";
  return TableNameStr().empty() ? field : TableNameStr() + "." + field;
}

void TzbSqlOrderColumn::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlOrderColumn>(aSource);
  TableName.SetStr(source.TableNameStr());
  FieldName.SetStr(source.FieldNameStr());
}

std::unique_ptr<TzbSqlNode> TzbSqlOrderColumn::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlOrderColumn>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlOrderColumn::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlOrderColumn*>(aNode);
  return other && SameColumn(*this, *other);
}

std::string TzbSqlOrderColumn::ToString() const { return ColumnText(*this); }

TzbSqlOrderItem::~TzbSqlOrderItem() {
  FColumn.reset();
  Collation.FCompareFlags.reset();
}

// An item names its column through FColumn or, for a form like ORDER BY 2, has no FColumn and
// keeps the position in FIndex. Both are copied, so either form survives.
void TzbSqlOrderItem::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlOrderItem>(aSource);
  FColumn = zbSqlCloneAs(source.FColumn.get(), this);
  FIndex = source.FIndex;
  FDescending = source.FDescending;
  FIgnoreCase = source.FIgnoreCase;
  FNullBehaviour = source.FNullBehaviour;
  AssignCollation(Collation, source.Collation, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlOrderItem::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlOrderItem>(aParent);
  node->Assign(*this);
  return node;
}

// Every setting that changes the order takes part, including where NULLs go, so two items are
// equal only if they sort alike.
bool TzbSqlOrderItem::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlOrderItem*>(aNode);
  return other && other->FDescending == FDescending && other->FIndex == FIndex &&
         NodesIdentical(FColumn.get(), other->FColumn.get()) && other->FIgnoreCase == FIgnoreCase &&
         SameCollation(Collation, other->Collation) && other->FNullBehaviour == FNullBehaviour;
}

// The sequence of reads must match SaveToStream step by step; a field moved in one must be moved
// in the other.
void TzbSqlOrderItem::LoadFromStream(TzbSqlPSMReader& aReader) {
  // A positional item stores the empty record in place of its column.
  std::unique_ptr<TzbSqlNode> column = aReader.ReadNode(this);
  // The check must precede the static_cast below, which tests nothing itself. Until then column
  // still owns the node, so an exception frees it.
  if (column && !dynamic_cast<TzbSqlOrderColumn*>(column.get()))
    aReader.StreamError("a child of class " + column->ClassName() +
                        " where TzbSqlOrderColumn belongs");
  FColumn.reset(static_cast<TzbSqlOrderColumn*>(column.release()));
  FDescending = aReader.ReadBool();
  FIndex = aReader.ReadInt();
  // Positions count from 1, so without a column 0 and negative values are refused. With a column
  // present FIndex is not tested.
  if (!FColumn && FIndex < 1) aReader.StreamError("an order item without column or position");
  FIgnoreCase = aReader.ReadBool();
  Collation.FCompareFlags = zbSqlReadChildOpt<TzbSqlCompareFlags>(aReader, this);
  Collation.FLocaleInt = aReader.ReadInt();
  const int32_t nulls = aReader.ReadInt();
  // The number is checked before it becomes an enum value. The test takes nbTop as the lowest
  // value and nbFilterNonNull as the highest, so a value added outside these bounds needs a change
  // here.
  if (nulls < nbTop || nulls > nbFilterNonNull)
    aReader.StreamError("a null behaviour out of range");
  FNullBehaviour = static_cast<TzbNullBehaviour>(nulls);
  Collation.FCollationName.SetStr(aReader.ReadLString());
}

void TzbSqlOrderItem::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  if (FColumn) {
    aWriter.WriteNode(*FColumn);
  } else {
    // The empty record holds the column's place; without it the reader would take the next field
    // for the column.
    aWriter.WriteNoNode();
  }
  aWriter.WriteBool(FDescending);
  aWriter.WriteInt(FIndex);
  aWriter.WriteBool(FIgnoreCase);
  aWriter.WriteNodeOpt(Collation.FCompareFlags.get());
  aWriter.WriteInt(Collation.FLocaleInt);
  // Stored as the enum's number, so renumbering TzbNullBehaviour would change the meaning of
  // streams already saved.
  aWriter.WriteInt(FNullBehaviour);
  aWriter.WriteLString(Collation.CollationNameStr());
}

// Builds the item's SQL text, such as Name DESC NULLS LAST. A position keeps a leading space ("
// 2"), while a column's text is trimmed.
std::string TzbSqlOrderItem::ToString() const {
  std::string text = FColumn ? zbSqlTrimmed(FColumn->ToString()) : " " + std::to_string(FIndex);
  if (FDescending) text += " DESC";
  if (Collation.FLocaleInt != 0) text += " LOCALE " + std::to_string(Collation.FLocaleInt);
  if (FIgnoreCase) text += " IGNORE CASE";
  if (Collation.FCompareFlags) text += Collation.FCompareFlags->ToString();
  // nbTop has no case and adds no text.
  switch (FNullBehaviour) {
    case nbBottom: text += " NULLS LAST"; break;
    case nbAsAscend: text += " NULLS AS ASCEND"; break;
    case nbFilterNull: text += " NO NULLS"; break;
    case nbFilterNonNull: text += " NULLS ONLY"; break;
    default: break;
  }
  return text;
}

// The walk reaches the item and its column but not Collation.FCompareFlags, so code that uses a
// walk to change every node must handle the flags separately.
void TzbSqlOrderItem::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                               bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FColumn) FColumn->Traverse(aCallback, aUserData, aIncludeNested);
}

TzbSqlOrderItem* TzbSqlOrderList::GetOrderItem(int32_t aIndex) const {
  return zbSqlListItem<TzbSqlOrderItem>(*this, aIndex);
}

TzbSqlNode* TzbSqlOrderList::Add(TzbSqlNode* aItem) {
  return TzbSqlNodeList::Add(zbSqlCheckedItem<TzbSqlOrderItem>(aItem));
}

std::unique_ptr<TzbSqlNode> TzbSqlOrderList::Clone(TzbSqlNode* aParent) const {
  auto list = std::make_unique<TzbSqlOrderList>(aParent);
  list->Assign(*this);
  return list;
}

// --- GROUP BY ----------------------------------------------------------------

TzbSqlGroupColumn::~TzbSqlGroupColumn() { Collation.FCompareFlags.reset(); }

void TzbSqlGroupColumn::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlGroupColumn>(aSource);
  TableName.SetStr(source.TableNameStr());
  FieldName.SetStr(source.FieldNameStr());
  // The cloned compare flags get this column as their parent, not the source column.
  AssignCollation(Collation, source.Collation, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlGroupColumn::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlGroupColumn>(aParent);
  node->Assign(*this);
  return node;
}

// The collation counts as well as the name: grouping one column by two collations can form
// different groups.
bool TzbSqlGroupColumn::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlGroupColumn*>(aNode);
  return other && SameColumn(*this, *other) && SameCollation(Collation, other->Collation);
}

// The base class reads the column names first, then come the flags, the locale and the collation
// name, the same sequence as in SaveToStream.
void TzbSqlGroupColumn::LoadFromStream(TzbSqlPSMReader& aReader) {
  TzbSqlBaseColumn::LoadFromStream(aReader);
  Collation.FCompareFlags = zbSqlReadChildOpt<TzbSqlCompareFlags>(aReader, this);
  Collation.FLocaleInt = aReader.ReadInt();
  Collation.FCollationName.SetStr(aReader.ReadLString());
}

void TzbSqlGroupColumn::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  TzbSqlBaseColumn::SaveToStream(aWriter);
  aWriter.WriteNodeOpt(Collation.FCompareFlags.get());
  aWriter.WriteInt(Collation.FLocaleInt);
  aWriter.WriteLString(Collation.CollationNameStr());
}

std::string TzbSqlGroupColumn::ToString() const { return ColumnText(*this); }

TzbSqlGroupColumn* TzbSqlGroupColumnList::GetGroupColumn(int32_t aIndex) const {
  return zbSqlListItem<TzbSqlGroupColumn>(*this, aIndex);
}

TzbSqlNode* TzbSqlGroupColumnList::Add(TzbSqlNode* aItem) {
  return TzbSqlNodeList::Add(zbSqlCheckedItem<TzbSqlGroupColumn>(aItem));
}

std::unique_ptr<TzbSqlNode> TzbSqlGroupColumnList::Clone(TzbSqlNode* aParent) const {
  auto list = std::make_unique<TzbSqlGroupColumnList>(aParent);
  list->Assign(*this);
  return list;
}

// --- VALUES ------------------------------------------------------------------

TzbSqlValueItem::~TzbSqlValueItem() { FSimplex.reset(); }

// DEFAULT and a missing expression count as deterministic without further asking. The expression
// is asked with a null context, since TzbSqlValueList::Add needs the answer while the list is
// still being built.
bool TzbSqlValueItem::IsDeterministic(bool aWithinRow) const {
  return FDefault || !FSimplex || FSimplex->IsDeterministic(nullptr, aWithinRow);
}

// An item without an expression has no type of its own and throws, whereas GetSize and GetDecimals
// answer 1 and 0 for it. Callers must rule out that case before asking for the type.
TzbFieldType TzbSqlValueItem::GetType(TzbSqlContext* aContext) {
  if (!FSimplex) throw EzbInternalSQLException(std::string("undefined"));
  return FSimplex->GetType(aContext);
}

int32_t TzbSqlValueItem::GetSize(TzbSqlContext* aContext) { return FSimplex ? FSimplex->GetSize(aContext) : 1; }

int32_t TzbSqlValueItem::GetDecimals(TzbSqlContext* aContext) {
  return FSimplex ? FSimplex->GetDecimals(aContext) : 0;
}

// An item without an expression refers to no table or column, so the answer is false.
bool TzbSqlValueItem::RefersTo(const std::string& aTableName) { return FSimplex && FSimplex->RefersTo(aTableName); }

bool TzbSqlValueItem::RefersTo(const std::string& aTableName, const std::string& aColumnName) {
  return FSimplex && FSimplex->RefersTo2(aTableName, aColumnName);
}

void TzbSqlValueItem::Unbind() {
  if (FSimplex) FSimplex->Unbind();
}

void TzbSqlValueItem::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlValueItem>(aSource);
  FDefault = source.FDefault;
  FSimplex = zbSqlCloneAs(source.FSimplex.get(), this);
}

std::unique_ptr<TzbSqlNode> TzbSqlValueItem::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlValueItem>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlValueItem::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlValueItem*>(aNode);
  return other && other->FDefault == FDefault &&
         NodesIdentical(FSimplex.get(), other->FSimplex.get());
}

// The DEFAULT mark and the optional expression are stored separately, so an item with neither,
// which stands for NULL, reads back as it was.
void TzbSqlValueItem::LoadFromStream(TzbSqlPSMReader& aReader) {
  FDefault = aReader.ReadBool();
  FSimplex = zbSqlReadChildOpt<TzbSqlSimpleExpression>(aReader, this);
}

void TzbSqlValueItem::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteBool(FDefault);
  aWriter.WriteNodeOpt(FSimplex.get());
}

// FDefault is tested first and hides any expression. The trailing space separates the word from
// what is appended after it.
std::string TzbSqlValueItem::ToString() const {
  if (FDefault) return "DEFAULT ";
  return FSimplex ? FSimplex->ToString() : std::string("NULL ");
}

void TzbSqlValueItem::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                               bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSimplex) FSimplex->Traverse(aCallback, aUserData, aIncludeNested);
}

TzbSqlValueItem* TzbSqlValueList::GetValueItem(int32_t aIndex) const {
  return zbSqlListItem<TzbSqlValueItem>(*this, aIndex);
}

// Stops at the first item that refers to the table; an empty list gives false. The column form
// below works the same way.
bool TzbSqlValueList::RefersTo(const std::string& aTableName) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetValueItem(i)->RefersTo(aTableName)) return true;
  return false;
}

bool TzbSqlValueList::RefersTo(const std::string& aTableName, const std::string& aColumnName) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetValueItem(i)->RefersTo(aTableName, aColumnName)) return true;
  return false;
}

void TzbSqlValueList::Unbind() {
  for (int32_t i = 0; i < Count(); ++i) GetValueItem(i)->Unbind();
}

// Takes ownership of aItem at once and returns the same pointer, which the list then owns.
TzbSqlNode* TzbSqlValueList::Add(TzbSqlNode* aItem) {
  // If the class check or IsDeterministic throws, the guard frees the item. It lets go only in the
  // call that hands the item to the base list.
  std::unique_ptr<TzbSqlNode> guard(aItem);
  const bool deterministic = zbSqlCheckedCast<TzbSqlValueItem>(aItem).IsDeterministic(false);
  TzbSqlNodeList::Add(guard.release());
  // Updated only after the item is in the list. One item that is not deterministic turns the flag
  // false, and later items cannot turn it back.
  FIsDeterministic = FIsDeterministic && deterministic;
  return aItem;
}

// Items go through Add rather than being copied as a block, so FIsDeterministic takes account of
// each copy. The source must be another list, since Clear empties this one before the loop reads.
void TzbSqlValueList::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlValueList>(aSource);
  Clear();
  for (int32_t i = 0; i < source.Count(); ++i) Add(source.GetItem(i)->Clone(this));
}

std::unique_ptr<TzbSqlNode> TzbSqlValueList::Clone(TzbSqlNode* aParent) const {
  auto list = std::make_unique<TzbSqlValueList>(aParent);
  list->Assign(*this);
  return list;
}

std::string TzbSqlValueList::ToString() const { return "(" + TzbSqlNodeList::ToString() + ")"; }

TzbSqlValueList* TzbSqlValueListList::GetValueList(int32_t aIndex) const {
  return zbSqlListItem<TzbSqlValueList>(*this, aIndex);
}

TzbSqlValueListList::~TzbSqlValueListList() {
  if (FResultTable) {
    TzbSqlTableProxy* table = FResultTable;
    // The member is cleared and the table detached from its owner before the delete, so nothing
    // that runs during the deletion can reach the table through this list.
    FResultTable = nullptr;
    table->SetOwner(nullptr);
    delete table;
  }
}

bool TzbSqlValueListList::RefersTo(const std::string& aTableName) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetValueList(i)->RefersTo(aTableName)) return true;
  return false;
}

bool TzbSqlValueListList::RefersTo(const std::string& aTableName, const std::string& aColumnName) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetValueList(i)->RefersTo(aTableName, aColumnName)) return true;
  return false;
}

// Unbinds the rows, then frees the result table they filled if this list owns it. The pointer is
// cleared before the delete, so a second call finds nothing to free.
void TzbSqlValueListList::Unbind() {
  for (int32_t i = 0; i < Count(); ++i) GetValueList(i)->Unbind();
  // A table another node owns is that node's to free.
  if (FResultTable && FResultTable->OwnerObject() == this) {
    TzbSqlTableProxy* table = FResultTable;
    FResultTable = nullptr;
    delete table;
  }
}

// Works like TzbSqlValueList::Add one level up: the guard covers the row until the base list takes
// it, and one row that is not deterministic makes the whole list so.
TzbSqlNode* TzbSqlValueListList::Add(TzbSqlNode* aItem) {
  std::unique_ptr<TzbSqlNode> guard(aItem);
  const bool deterministic = zbSqlCheckedCast<TzbSqlValueList>(aItem).IsDeterministic();
  TzbSqlNodeList::Add(guard.release());
  FIsDeterministic = FIsDeterministic && deterministic;
  return aItem;
}

// Moves the rows of aList behind those already here, in order and without cloning: 2 rows merged
// with 3 give 5, and aList is left empty with its ownership setting as before.
void TzbSqlValueListList::Merge(TzbSqlValueListList& aList) {
  const bool owned = aList.OwnsItems();
  // The rows move as they are: the source gives them up before this list
  // takes them, so that each is owned once at every moment.
  std::vector<TzbSqlNode*> rows;
  // The space is reserved while aList still owns its rows, so a failed allocation leaves both
  // lists as they were.
  rows.reserve(static_cast<size_t>(aList.Count()));
  for (int32_t i = 0; i < aList.Count(); ++i) rows.push_back(aList.GetItem(i));
  // With ownership off, Clear forgets the rows instead of deleting them. The old setting is put
  // back afterwards for whatever aList holds later.
  aList.SetOwnsItems(false);
  aList.Clear();
  aList.SetOwnsItems(owned);
  // The rows are this list's children from now on: the list they leave is
  // freed with its statement, so no parent or owner may still name either.
  TzbSqlNode* oldParent = &aList;
  TzbSqlRootNode* oldOwner = aList.Owner();
  TzbSqlRootNode* newOwner = Owner();
  auto reown = [&](TzbSqlNode& aNode) {
    // Only nodes that still name the old owner are changed; a node that belongs to some other root
    // keeps it. Once a node has moved to a different owner, a second call for it does nothing, so
    // a row may be met both directly and in its own walk.
    if (aNode.Owner() != oldOwner) return;
    // A sub-query becomes a nested statement of the kept one; left in the
    // Roots of the freed one, it would lose its Owner with it.
    if (auto* root = dynamic_cast<TzbSqlRootNode*>(&aNode)) {
      newOwner->AdoptRoot(*root);
    } else {
      aNode.SetOwner(newOwner);
    }
  };
  for (TzbSqlNode* row : rows) {
    TzbSqlNodeList::Add(row);
    // The row's parent is set directly, before the walk, and its owner follows in the next step.
    row->SetParent(this);
    reown(*row);
    row->Traverse(
        [&](TzbSqlNode* aNode, TObject*) {
          // Only nodes that named aList as their parent need a new one. Deeper nodes have parents
          // inside the row, which move along with it.
          if (aNode->Parent() == oldParent) aNode->SetParent(this);
          reown(*aNode);
          // The one child of a value that a walk of the tree does not reach.
          if (auto* cast = dynamic_cast<TzbSqlsfCast*>(aNode))
            if (cast->CompareFlags()) reown(*cast->CompareFlags());
        },
        nullptr, true);
  }
}

// Replaces the rows with deep copies parented to this list. As in TzbSqlValueList::Assign, the
// source must not be this same list.
void TzbSqlValueListList::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlValueListList>(aSource);
  Clear();
  for (int32_t i = 0; i < source.Count(); ++i) Add(source.GetItem(i)->Clone(this));
}

std::unique_ptr<TzbSqlNode> TzbSqlValueListList::Clone(TzbSqlNode* aParent) const {
  auto list = std::make_unique<TzbSqlValueListList>(aParent);
  list->Assign(*this);
  return list;
}

// Puts each row on a line of its own, as in VALUES (1),\r\n(2); the parentheses come from
// TzbSqlValueList::ToString.
std::string TzbSqlValueListList::ToString() const {
  std::string text = "VALUES ";
  for (int32_t i = 0; i < Count(); ++i) {
    if (i > 0) text += ",\r\n";
    text += GetItem(i)->ToString();
  }
  return text;
}

namespace {
// These objects are there for what their constructors do at start-up, one for each node class
// implemented above. A new node class needs its own entry here.
TzbSqlNodeRegistration<TzbSqlSelection> sRegSelection;
TzbSqlNodeRegistration<TzbSqlSelectionList> sRegSelectionList;
TzbSqlNodeRegistration<TzbSqlOrderColumn> sRegOrderColumn;
TzbSqlNodeRegistration<TzbSqlOrderItem> sRegOrderItem;
TzbSqlNodeRegistration<TzbSqlOrderList> sRegOrderList;
TzbSqlNodeRegistration<TzbSqlGroupColumn> sRegGroupColumn;
TzbSqlNodeRegistration<TzbSqlGroupColumnList> sRegGroupColumnList;
TzbSqlNodeRegistration<TzbSqlValueItem> sRegValueItem;
TzbSqlNodeRegistration<TzbSqlValueList> sRegValueList;
TzbSqlNodeRegistration<TzbSqlValueListList> sRegValueListList;
}  // namespace
