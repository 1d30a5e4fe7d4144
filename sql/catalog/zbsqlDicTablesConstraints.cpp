// Catalogue tables of constraints: #CHECK_CONSTRAINTS, #REFERENCES,
// #FOREIGNKEY_CONSTRAINTS and the two column lists of the foreign keys.
// They walk the database's table list, read each table's dictionary through
// the dictionary cache and list what they find, table by table; a table
// whose dictionary cannot be read or that holds nothing is passed over.
//
// Each move to a table copies its items out of the dictionary, so a row
// stays whole however the dictionaries change while the table is read.
#include <optional>

#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdValidationEngine.h"
#include "platform/zbUnicode.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/catalog/zbsqlDicTable.h"
#include "sql/access/zbsqlProxies.h"

namespace {

// Cuts at 128 bytes, the width the text columns here are declared with: a name of 130 bytes shows
// its first 128, a shorter one is unchanged.
Variant Text(const std::string& aText) { return Variant(aText.substr(0, 128)); }
// Keeps missing and empty apart: an unset optional becomes Null, an empty string stays an empty
// text.
Variant OptText(const std::optional<std::string>& aText) { return aText ? Text(*aText) : Variant::Null(); }

// Strips spaces, tabs, line breaks and other control characters from both ends. The unsigned cast
// keeps bytes from 0x80 up, as in UTF-8 letters, from comparing as negative and being stripped.
// With "\t a > 0\n" first ends at 2 and last at 7, which leaves "a > 0".
std::string Trimmed(const std::string& aText) {
  // The second loop stops at first, so a text of blanks alone ends with first equal to last and
  // gives an empty string.
  size_t first = 0, last = aText.size();
  while (first < last && static_cast<unsigned char>(aText[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(aText[last - 1]) <= ' ') --last;
  return aText.substr(first, last - first);
}

// The constraint name of an index, else its name.
std::string IndexConstraintName(const TzbIndexDescriptor& aIndex) {
  return aIndex.ConstraintName().empty() ? aIndex.Name() : aIndex.ConstraintName();
}

// Gives an empty string when there is no fields descriptor or the number lies outside 0 to
// FieldCount() - 1, so a caller building a list can still add an entry and keep its positions.
std::string FieldName(TzbDataDictionary& aDictionary, int32_t aNumber) {
  TzbFieldsDescriptor* fields = aDictionary.FieldsDescriptor();
  if (!fields || aNumber < 0 || aNumber >= fields->FieldCount()) return {};
  return fields->FieldDescriptor(aNumber)->Name();
}

// --- the walk ------------------------------------------------------------------

// Moving to a table collects its items; Next steps through them, then on
// to the next table that has any.
class TzbSqlDicConstraintTable : public TzbSqlDicTable {
 public:
  using TzbSqlDicTable::TzbSqlDicTable;

  // Starts one before the first table because NextTable increments before it looks. The first row
  // found has RecID 0.
  bool First() override {
    RecID = 0;
    Nulled = false;
    dtTableIndex = -1;
    return NextTable();
  }
  bool Next() override {
    Nulled = false;
    // Before the first table or past the last one there is nothing to step from. Without this test
    // a further Next after the end would go on raising dtTableIndex.
    if (dtTableIndex < 0 || dtTableIndex >= TableCount()) return false;
    if (fItem + 1 < ItemCount()) {
      ++fItem;
      // RecID runs on across tables while fItem starts again in each: two tables with 2 and 3
      // items give RecID 0 to 4.
      ++RecID;
      return true;
    }
    // At the end RecID keeps the number of the last row, since it is raised after a successful
    // move.
    if (!NextTable()) return false;
    ++RecID;
    return true;
  }

 protected:
  // The items of the current table, from its dictionary (nil when it
  // cannot be read).
  virtual void CollectItems(TzbDataDictionary* aDictionary) = 0;
  // Must describe what the latest CollectItems left behind, because NextTable asks for it right
  // after collecting to decide whether to stop at the table.
  virtual int32_t ItemCount() const = 0;
  // ColumnValue must test this before it indexes a collected list with fItem.
  bool OnRow() const { return dtTableIndex >= 0 && dtTableIndex < TableCount() && fItem < ItemCount(); }

  // Position within the current table's items, back to 0 on each move to another table.
  int32_t fItem = 0;

 private:
  // Moves forward to the next table with at least one item. With tables holding 0, 2 and 0 items,
  // First stops at table 1; after its two rows the walk passes table 2, dtTableIndex becomes 3 and
  // the result is false.
  bool NextTable() {
    fItem = 0;
    while (++dtTableIndex < TableCount()) {
      CollectItems(CurrentDictionary());
      if (ItemCount() > 0) return true;
    }
    // Collecting from nil empties the item list, so the last table's items are not kept past the
    // end of the walk.
    CollectItems(nullptr);
    return false;
  }
};

// --- #CHECK_CONSTRAINTS -----------------------------------------------------------

class TzbSqlDicTableChecks : public TzbSqlDicConstraintTable {
  ZB_CLASS(TzbSqlDicTableChecks, TzbSqlDicTable)

 public:
  TzbSqlDicTableChecks(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) : TzbSqlDicConstraintTable(aOwner, aDataBase) {
    AddColumn(0, zbtWideString, 128, "CHECK_CONSTRAINT_NAME");
    AddColumn(1, zbtWideString, 128, "CHECK_CONSTRAINT_TABLE_NAME");
    // A memo column, as a clause can be longer than the 128 of the name columns.
    AddColumn(2, zbtBlobWideMemo, 0, "CHECK_CONSTRAINT_CHECK_CLAUSE");
    AddColumn(3, zbtWideString, 128, "CHECK_CONSTRAINT_DATABASEALIAS");
  }

  Variant ColumnValue(int32_t aSelector) override {
    if (!OnRow()) return Variant::Null();
    // The index is valid because OnRow has compared fItem with the size of this same list.
    const TCheck& check = fChecks[static_cast<size_t>(fItem)];
    switch (aSelector) {
      case 0: return Text(check.Name);
      case 1: return Text(CurrentTableName());
      // Given whole, without the cut that Text makes.
      case 2: return Variant(check.Clause);
      case 3: return Text(DatabaseAlias());
      default: return Variant::Null();
    }
  }

 protected:
  // Clears before anything can return, so a nil dictionary, or one without fields or validations,
  // leaves no items and the walk passes the table over.
  void CollectItems(TzbDataDictionary* aDictionary) override {
    fChecks.clear();
    TzbFieldsDescriptor* fields = aDictionary ? aDictionary->FieldsDescriptor() : nullptr;
    TzbFieldsValidationsDescriptor* validations = fields ? fields->Validations() : nullptr;
    if (!validations) return;
    // The cast picks the SQL check validations out of the field validations; other kinds are
    // skipped. The clause is converted to UTF-8 and trimmed once here, not at each read.
    for (int32_t i = 0; i < validations->ValidationCount(); ++i)
      if (auto* check = dynamic_cast<TzbSqlCheckValidationDescriptor*>(validations->ValidationDescriptor(i)))
        fChecks.push_back({check->Name(), Trimmed(zbUtf16ToUtf8(check->Constraint()))});
  }
  int32_t ItemCount() const override { return static_cast<int32_t>(fChecks.size()); }

 private:
  // Name and clause are held as strings of their own, so the row does not point into the
  // dictionary.
  struct TCheck {
    std::string Name, Clause;
  };
  std::vector<TCheck> fChecks;
};

// --- #REFERENCES -----------------------------------------------------------------

class TzbSqlDicTableReferences : public TzbSqlDicConstraintTable {
  ZB_CLASS(TzbSqlDicTableReferences, TzbSqlDicTable)

 public:
  TzbSqlDicTableReferences(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase)
      : TzbSqlDicConstraintTable(aOwner, aDataBase) {
    AddColumn(0, zbtWideString, 128, "REFERENCING_TABLE");
    AddColumn(1, zbtInt32, 4, "REFERENCE_COUNT");
    AddColumn(2, zbtWideString, 128, "TABLE_SCHEMA");
  }

  Variant ColumnValue(int32_t aSelector) override {
    if (!OnRow()) return Variant::Null();
    switch (aSelector) {
      case 0: return Text(CurrentTableName());
      case 1: return Variant(int64_t(fCounts[static_cast<size_t>(fItem)]));
      case 2: return Text(DatabaseAlias());
      default: return Variant::Null();
    }
  }

 protected:
  // One row for each reference integrity descriptor, not for each reference: a descriptor with 3
  // references gives a single row with count 3, and one with none still gives a row with count 0.
  void CollectItems(TzbDataDictionary* aDictionary) override {
    fCounts.clear();
    TzbCustomDescsDescriptor* customs = aDictionary ? aDictionary->CustomDescsDescriptor() : nullptr;
    if (!customs) return;
    for (int32_t i = 0; i < customs->CustomCount(); ++i)
      if (auto* integrity = dynamic_cast<TzbRefIntegrityDescriptor*>(customs->CustomDescriptor(i)))
        fCounts.push_back(integrity->ReferenceCount());
  }
  int32_t ItemCount() const override { return static_cast<int32_t>(fCounts.size()); }

 private:
  // Reference counts of the current table, in the order of its custom descriptors.
  std::vector<int32_t> fCounts;
};

// --- #FOREIGNKEY_CONSTRAINTS --------------------------------------------------------

// Adding a foreign key gives the referenced table a reference whose target
// is the referencing table and whose actions are the update and delete
// rules; the referencing table's own reference only requires a target and
// is not listed. So each foreign key is found once, in its referenced table.
class TzbSqlDicTableForeignKeys : public TzbSqlDicConstraintTable {
  ZB_CLASS(TzbSqlDicTableForeignKeys, TzbSqlDicTable)

 public:
  // The full table, with the referenced side and the rules as further columns.
  TzbSqlDicTableForeignKeys(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase)
      : TzbSqlDicTableForeignKeys(aOwner, aDataBase, true) {}

  Variant ColumnValue(int32_t aSelector) override {
    if (!OnRow()) return Variant::Null();
    // Goes through the virtual method because fItem counts keys in this class but columns in the
    // derived one; indexing fKeys with fItem here would break the column tables.
    const TForeignKey& key = CurrentForeignKey();
    switch (aSelector) {
      case 0: return OptText(key.ConstraintName);
      // The reference's target is the referencing table, which owns the foreign key; the table the
      // walk stands on is the referenced one and answers selector 2.
      case 1: return Text(key.TargetTable);
      case 2: return Text(CurrentTableName());
      case 3: return OptText(key.ReferencedConstraintName);
      case 4: return OptText(key.UpdateRule);
      case 5: return OptText(key.DeleteRule);
      default: return Variant::Null();
    }
  }

 protected:
  // One foreign key as copied from the referenced table's dictionary. The optional names and rules
  // stay unset when they cannot be found and then show as Null.
  struct TForeignKey {
    std::string TargetTable;
    std::optional<std::string> ConstraintName, ReferencedConstraintName, UpdateRule, DeleteRule;
    std::vector<std::string> ReferencingColumns, ReferencedColumns;
  };

  // The column tables take the two name columns only.
  TzbSqlDicTableForeignKeys(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase, bool aWithRules)
      : TzbSqlDicConstraintTable(aOwner, aDataBase) {
    // The first two columns are created in this order although their
    // selectors are the other way round.
    AddColumn(1, zbtWideString, 128, "FK_CONSTRAINT_TABLE_NAME");
    AddColumn(0, zbtWideString, 128, "FK_CONSTRAINT_NAME");
    // The derived column tables stop here and add their own two columns, so selectors 2 to 5 have
    // no column there.
    if (!aWithRules) return;
    AddColumn(2, zbtWideString, 128, "FK_CONSTRAINT_REFERENCES_TABLE_NAME");
    AddColumn(3, zbtWideString, 128, "FK_CONSTRAINT_REFERENCES_CONSTRAINT_NAME");
    AddColumn(4, zbtWideString, 128, "FK_CONSTRAINT_UPDATE_RULE");
    AddColumn(5, zbtWideString, 128, "FK_CONSTRAINT_DELETE_RULE");
  }

  void CollectItems(TzbDataDictionary* aDictionary) override {
    fKeys.clear();
    if (!aDictionary) return;
    TzbRefIntegrityDescriptor* integrity = nullptr;
    try {
      integrity = zbFindRefIntegrityDescriptor(aDictionary);
    } catch (const Exception&) {
      // A custom descriptor of another class under the name: no foreign keys.
    }
    if (!integrity) return;
    for (int32_t i = 0; i < integrity->ReferenceCount(); ++i) {
      TzbReferenceDescriptor& reference = *integrity->Reference(i);
      TForeignKey key;
      // The rules may sit in different actions, so the whole list is searched, and the first
      // action that yields a rule decides it. A cascading delete followed by a blocking modify
      // gives DeleteRule "CASCADE" and UpdateRule "RESTRICT".
      for (int32_t a = 0; a < reference.ActionCount(); ++a) {
        TzbBaseActionDescriptor* action = reference.Action(a);
        if (!key.UpdateRule) key.UpdateRule = ModifyRule(action);
        if (!key.DeleteRule) key.DeleteRule = DeleteRule(action);
      }
      // A reference with just one of the two rules is still listed, with the other shown as Null.
      if (!key.UpdateRule && !key.DeleteRule) continue;
      // Set before Describe, which looks up the target's dictionary by this name and takes an
      // empty one to mean that there is none.
      key.TargetTable = reference.TargetCursor() ? reference.TargetCursor()->ReferencedTableName() : std::string();
      Describe(*aDictionary, reference, key);
      fKeys.push_back(std::move(key));
    }
  }
  int32_t ItemCount() const override { return static_cast<int32_t>(fKeys.size()); }

  // Valid while OnRow holds; derived tables whose items are not keys must override it together
  // with ItemCount.
  virtual const TForeignKey& CurrentForeignKey() const { return fKeys[static_cast<size_t>(fItem)]; }

  // Protected because the column tables build their own rows over this list.
  std::vector<TForeignKey> fKeys;

 private:
  // Maps a modify action to the name of its rule. A nil action, or one of another class, fails the
  // casts and gives no value, so the caller goes on to the next action.
  static std::optional<std::string> ModifyRule(TzbBaseActionDescriptor* aAction) {
    if (dynamic_cast<TzbCascadeModifyActionDescriptor*>(aAction)) return "CASCADE";
    if (dynamic_cast<TzbClearModifyActionDescriptor*>(aAction)) return "SET NULL";
    if (dynamic_cast<TzbSetDefaultModifyActionDescriptor*>(aAction)) return "SET DEFAULT";
    if (dynamic_cast<TzbBlockModifyActionDescriptor*>(aAction)) return "RESTRICT";
    return std::nullopt;
  }
  // The counterpart of ModifyRule for the delete actions, with the same four names.
  static std::optional<std::string> DeleteRule(TzbBaseActionDescriptor* aAction) {
    if (dynamic_cast<TzbCascadeDeleteActionDescriptor*>(aAction)) return "CASCADE";
    if (dynamic_cast<TzbClearDeleteActionDescriptor*>(aAction)) return "SET NULL";
    if (dynamic_cast<TzbSetDefaultDeleteActionDescriptor*>(aAction)) return "SET DEFAULT";
    if (dynamic_cast<TzbBlockDeleteActionDescriptor*>(aAction)) return "RESTRICT";
    return std::nullopt;
  }

  // The names and column lists of one foreign key held by aHolder.
  void Describe(TzbDataDictionary& aHolder, TzbReferenceDescriptor& aReference, TForeignKey& aKey) {
    // The referencing side: the target table's index the reference names.
    TzbDataDictionary* target = aKey.TargetTable.empty() ? nullptr : DicDatabase()->GetDictionary(aKey.TargetTable);
    TzbMainIndicesDescriptor* targetIndices = target ? target->IndicesDescriptor() : nullptr;
    // When the target table or its index is not found, the constraint name stays unset and the
    // referencing columns stay empty, but the key itself is still listed.
    if (TzbIndexDescriptor* index =
            targetIndices ? targetIndices->GetDescriptorFromName(aReference.TargetIndex()) : nullptr) {
      aKey.ConstraintName = IndexConstraintName(*index);
      // An index whose key is not a composite one gives the constraint name but no columns.
      if (auto* composite = dynamic_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor()))
        for (int32_t k = 0; k < composite->KeyFieldCount(); ++k)
          aKey.ReferencingColumns.push_back(FieldName(*target, composite->KeyFields(k)->FieldNumber()));
    }
    // The referenced side: the holder's fields the sources name, and its
    // first unique index over exactly those fields in that order.
    std::vector<int32_t> numbers;
    // Turns false as soon as one source is not a plain field; the sources then cannot be matched
    // to an index.
    bool allFields = true;
    for (int32_t s = 0; s < aReference.SourceCount(); ++s) {
      auto* source = dynamic_cast<TzbFieldSourceDescriptor*>(aReference.Source(s));
      if (!source) allFields = false;
      // A source that is not a field still takes a place in both lists, as -1 and as an empty
      // name, so that the positions follow the reference's sources.
      numbers.push_back(source ? source->FieldNumber() : -1);
      aKey.ReferencedColumns.push_back(source ? FieldName(aHolder, source->FieldNumber()) : std::string());
    }
    TzbMainIndicesDescriptor* indices = aHolder.IndicesDescriptor();
    // Leaves the referenced constraint name unset; the column names gathered above are kept.
    if (!allFields || !indices) return;
    for (int32_t i = 0; i < indices->IndexCount(); ++i) {
      TzbIndexDescriptor& index = *indices->IndexDescriptor(i);
      auto* composite = dynamic_cast<TzbCompKeyDescriptor*>(index.KeyDescriptor());
      // Comparing the field counts first also keeps the loop below from asking the key for a field
      // it does not have.
      if (index.Dups() == idAll || !composite || composite->KeyFieldCount() != static_cast<int32_t>(numbers.size()))
        continue;
      // Compares position by position: sources on fields 3 and 1 match an index over 3, 1 but not
      // one over 1, 3.
      bool same = true;
      for (size_t k = 0; k < numbers.size() && same; ++k)
        same = composite->KeyFields(static_cast<int32_t>(k))->FieldNumber() == numbers[k];
      if (same) {
        aKey.ReferencedConstraintName = IndexConstraintName(index);
        return;
      }
    }
  }
};

// The foreign keys' column lists: one row per column of each key's list,
// keys whose list is empty passed over.
class TzbSqlDicTableForeignKeysColumns : public TzbSqlDicTableForeignKeys {
  ZB_CLASS(TzbSqlDicTableForeignKeysColumns, TzbSqlDicTableForeignKeys)

 public:
  TzbSqlDicTableForeignKeysColumns(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase, const std::string& aColumnSet,
                                   bool aReferencing)
      : TzbSqlDicTableForeignKeys(aOwner, aDataBase, false), fReferencing(aReferencing) {
    // The prefix names both columns, so "X" would give "X_INDEX" and "X_NAME".
    AddColumn(kColumnIndex, zbtInt32, 0, aColumnSet + "_INDEX");
    AddColumn(kColumnName, zbtWideString, 128, aColumnSet + "_NAME");
  }

  Variant ColumnValue(int32_t aSelector) override {
    if (!OnRow()) return Variant::Null();
    const TColumn& column = fColumns[static_cast<size_t>(fItem)];
    if (aSelector == kColumnIndex) return Variant(int64_t(column.Position));
    if (aSelector == kColumnName) return Text(Columns(CurrentForeignKey())[static_cast<size_t>(column.Position)]);
    // Other selectors fall to the foreign key's own columns. The inherited method finds the right
    // key because it calls this class's ItemCount, through OnRow, and CurrentForeignKey.
    return TzbSqlDicTableForeignKeys::ColumnValue(aSelector);
  }

 protected:
  // Lets the inherited method fill fKeys, then flattens the chosen lists into rows. Keys with 2, 0
  // and 1 columns give the pairs (0,0), (0,1) and (2,0). With a nil dictionary fKeys is empty, and
  // so are the rows.
  void CollectItems(TzbDataDictionary* aDictionary) override {
    TzbSqlDicTableForeignKeys::CollectItems(aDictionary);
    fColumns.clear();
    for (size_t k = 0; k < fKeys.size(); ++k)
      for (size_t c = 0; c < Columns(fKeys[k]).size(); ++c)
        fColumns.push_back({static_cast<int32_t>(k), static_cast<int32_t>(c)});
  }
  // Makes the walk step through columns instead of keys; a table whose keys have no columns is
  // passed over.
  int32_t ItemCount() const override { return static_cast<int32_t>(fColumns.size()); }
  // Two steps: fItem selects the column row, whose Key selects the foreign key.
  const TForeignKey& CurrentForeignKey() const override {
    return fKeys[static_cast<size_t>(fColumns[static_cast<size_t>(fItem)].Key)];
  }

 private:
  // Selectors of their own: the column's value does not follow the
  // foreign key's columns.
  static constexpr int32_t kColumnIndex = 100;
  static constexpr int32_t kColumnName = 101;
  // Indices into fKeys and into that key's column list, both from 0. They hold until the next
  // CollectItems, which rebuilds both lists.
  struct TColumn {
    int32_t Key, Position;
  };
  const std::vector<std::string>& Columns(const TForeignKey& aKey) const {
    return fReferencing ? aKey.ReferencingColumns : aKey.ReferencedColumns;
  }

  bool fReferencing;
  std::vector<TColumn> fColumns;
};

class TzbSqlDicTableForeignKeysReferencingColumns : public TzbSqlDicTableForeignKeysColumns {
  ZB_CLASS(TzbSqlDicTableForeignKeysReferencingColumns, TzbSqlDicTableForeignKeysColumns)

 public:
  // The columns become FK_CONSTRAINT_REFERENCING_COLUMNS_INDEX and
  // FK_CONSTRAINT_REFERENCING_COLUMNS_NAME; true selects the referencing side's list.
  TzbSqlDicTableForeignKeysReferencingColumns(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase)
      : TzbSqlDicTableForeignKeysColumns(aOwner, aDataBase, "FK_CONSTRAINT_REFERENCING_COLUMNS", true) {}
};

class TzbSqlDicTableForeignKeysReferencedColumns : public TzbSqlDicTableForeignKeysColumns {
  ZB_CLASS(TzbSqlDicTableForeignKeysReferencedColumns, TzbSqlDicTableForeignKeysColumns)

 public:
  // False selects the list of the referenced side, whose names come from the table the walk stands
  // on.
  TzbSqlDicTableForeignKeysReferencedColumns(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase)
      : TzbSqlDicTableForeignKeysColumns(aOwner, aDataBase, "FK_CONSTRAINT_REFERENCED_COLUMNS", false) {}
};

}  // namespace

// The table classes are local to this file, so other code creates them through these functions and
// sees the base class.
TzbSqlDicTable* zbNewSqlDicTableChecks(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableChecks>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableReferences(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableReferences>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableForeignKeys(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableForeignKeys>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableForeignKeysReferencingColumns(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableForeignKeysReferencingColumns>(aOwner, aDataBase);
}
TzbSqlDicTable* zbNewSqlDicTableForeignKeysReferencedColumns(TObject* aOwner, TzbSqlDatabaseProxy* aDataBase) {
  return zbNew<TzbSqlDicTableForeignKeysReferencedColumns>(aOwner, aDataBase);
}
