/*
 * Tests the builders that turn filter texts and locate keys into byte trees by running the trees.
 * A fixed set of rows exists twice: as plain structs, which C++ predicates judge, and as encoded
 * records, which the filter engine judges. A tree is right when both sides pick the same IDs in
 * the same order. The bench supplies the field lookup for the text builder and the engine for both
 * kinds of tree. Texts that cannot be read must raise instead of giving a tree.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/zbDB.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSimpleExpressionFilter.h"
#include "platform/zbFilterExpr.h"

namespace {

// The rows both evaluators see; an empty optional is a null field.
struct TRow {
  int32_t Id;
  std::optional<std::string> Name;
  std::optional<double> Price;
  std::optional<bool> Flag;
};

// Rows 3, 4 and 5 each lack one value: the price, the name and the flag. Row 6 has price 0.0,
// which must not pass for a null, and the names mix upper and lower case for the tests of case and
// prefix.
const std::vector<TRow> kRows = {
    {1, "Apple", 1.5, true},    {2, "apricot", 3.0, false}, {3, "Banana", std::nullopt, true},
    {4, std::nullopt, 7.25, false}, {5, "O'Neil", 10.0, std::nullopt}, {6, "berry", 0.0, true},
};

// The server's ordering of values: a null sorts below every value and equals
// only a null.
template <class T>
int Order(const std::optional<T>& a, const T& b) {
  // A null price gives -1 against 1.5, so Price <= 1.5 selects row 3 beside rows 1 and 6. A null
  // flag also differs from false, so NOT Flag = false includes row 5.
  if (!a) return -1;
  return *a < b ? -1 : b < *a ? 1 : 0;
}

// The records encoded in the engine's layout and read back through the
// landed simple-expression filter.
class TFilterBench {
 public:
  TFilterBench() {
    fFields = fDict.FieldsDescriptor();
    fFields->AddField("ID", "", zbtInt32, 0, 0, false);
    fFields->AddField("Name", "", zbtNullString, 20, 0, false);
    fFields->AddField("Price", "", zbtDouble, 0, 0, false);
    fFields->AddField("Flag", "", zbtBoolean, 0, 0, false);
    for (const TRow& r : kRows) {
      // RecordLength depends on the fields, so the records are made only after all four have been
      // added.
      std::vector<uint8_t> record(static_cast<size_t>(fFields->RecordLength()), 0);
      fFields->InitRecord(record.data());
      fFields->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant(r.Id));
      // An empty optional is skipped and the field stays as InitRecord left it, which the tests
      // expect to read as null. Indexes here start at 0, while the field numbers in Lookup start
      // at 1.
      if (r.Name) fFields->fsdSetFieldByIndexAsVariant(record.data(), 1, Variant(*r.Name));
      if (r.Price) fFields->fsdSetFieldByIndexAsVariant(record.data(), 2, Variant(*r.Price));
      if (r.Flag) fFields->fsdSetFieldByIndexAsVariant(record.data(), 3, Variant(*r.Flag));
      fRecords.push_back(std::move(record));
    }
  }

  // Names match without regard to ASCII case. Returning false reports an unknown field, which the
  // builder turns into the error for Nope in the table of bad texts.
  static TzbFilterFieldLookup Lookup() {
    return [](std::string_view aName, TzbFilterField& aField) {
      static const TzbFilterField kFields[] = {
          {1, "ID", ftInteger}, {2, "Name", ftString}, {3, "Price", ftFloat}, {4, "Flag", ftBoolean}};
      for (const TzbFilterField& f : kFields)
        if (zbCompareTextAscii(f.Name, aName) == 0) {
          aField = f;
          return true;
        }
      return false;
    };
  }

  // The IDs of the records the tree selects.
  std::vector<int32_t> Select(const std::vector<uint8_t>& aTree) {
    // The engine is created from a pointer to the descriptor, so the descriptor is declared first
    // and destroyed after it.
    TzbSimpleExpressionFilterDescriptor descriptor(aTree, kCodePage);
    std::unique_ptr<TzbBaseFilterEngine> engine = TzbBaseFilterEngine::CreateFor(&descriptor, fFields);
    engine->SetActive(true);
    std::vector<int32_t> ids;
    // Records were added in the order of kRows, so the same index gives the ID of the record.
    for (size_t i = 0; i < fRecords.size(); ++i)
      if (engine->MatchesBuffer(fRecords[i].data())) ids.push_back(kRows[i].Id);
    return ids;
  }

  static constexpr uint16_t kCodePage = 1252;

 private:
  TzbDataDictionary fDict;
  TzbFieldsDescriptor* fFields = nullptr;
  std::vector<std::vector<uint8_t>> fRecords;
};

// Keeps the order of kRows, as Select does, so the two lists compare directly without sorting.
std::vector<int32_t> Reference(const std::function<bool(const TRow&)>& aPredicate) {
  std::vector<int32_t> ids;
  for (const TRow& r : kRows)
    if (aPredicate(r)) ids.push_back(r.Id);
  return ids;
}

std::string Lower(std::string aText) {
  // The cast matters because tolower is undefined for negative values other than EOF, which a
  // plain char can hold.
  for (char& c : aText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return aText;
}

TEST(FilterExpressions, TreesSelectWhatTheReferenceSelects) {
  struct TCase {
    const char* Text;
    TFilterOptions Options;
    std::function<bool(const TRow&)> Expected;
  };
  // The star shows how the options work. Without options 'ap*' is a prefix that keeps case and
  // selects row 2; with foCaseInsensitive it selects rows 1 and 2; with foNoPartialCompare the
  // star is an ordinary character and nothing matches. NOT before a bracket covers the bracket
  // alone: in the last case the flag leaves rows 1, 3 and 6, and the two names with b drop out, so
  // row 1 remains.
  const TCase cases[] = {
      {"ID = 3", 0, [](const TRow& r) { return r.Id == 3; }},
      {"ID <> 3 and Price > 2", 0, [](const TRow& r) { return r.Id != 3 && Order(r.Price, 2.0) > 0; }},
      {"Price >= 3 or Flag = TRUE", 0,
       [](const TRow& r) { return Order(r.Price, 3.0) >= 0 || Order(r.Flag, true) == 0; }},
      {"not (ID < 3)", 0, [](const TRow& r) { return !(r.Id < 3); }},
      {"NOT Flag = false", 0, [](const TRow& r) { return Order(r.Flag, false) != 0; }},
      {"5 < ID", 0, [](const TRow& r) { return r.Id > 5; }},
      {"ID > -1 AND Price <= 1.5", 0, [](const TRow& r) { return Order(r.Price, 1.5) <= 0; }},
      {"(ID = 1 or ID = 2) and Name = 'Apple'", 0, [](const TRow& r) { return r.Id == 1; }},
      {"ID = 1 or ID = 2 and Name = 'Apple'", 0, [](const TRow& r) { return r.Id == 1; }},
      // Two fields: a null equals a null.
      {"Name = Name and ID >= ID and Price > Price", 0, [](const TRow&) { return false; }},
      {"Name = Name and ID >= ID", 0, [](const TRow&) { return true; }},
      {"Name = 'ap*'", 0, [](const TRow& r) { return r.Name && r.Name->rfind("ap", 0) == 0; }},
      {"Name = 'ap*'", foCaseInsensitive,
       [](const TRow& r) { return r.Name && Lower(*r.Name).rfind("ap", 0) == 0; }},
      {"Name = 'ap*'", foNoPartialCompare, [](const TRow&) { return false; }},
      {"Name = '*'", 0, [](const TRow& r) { return r.Name.has_value(); }},
      {"Name = 'APPLE'", 0, [](const TRow&) { return false; }},
      {"Name = 'APPLE'", foCaseInsensitive, [](const TRow& r) { return r.Id == 1; }},
      {"Name <> 'Apple'", 0, [](const TRow& r) { return Order(r.Name, std::string("Apple")) != 0; }},
      {"[Name] = 'O''Neil'", 0, [](const TRow& r) { return r.Id == 5; }},
      {"Name is null", 0, [](const TRow& r) { return !r.Name; }},
      {"Name IS NOT NULL and Flag is null", 0, [](const TRow& r) { return r.Name && !r.Flag; }},
      {"Price = NULL or Price <> null and Price < 1", 0,
       [](const TRow& r) { return !r.Price || *r.Price < 1; }},
      {"not (Name = 'b*' or Name = 'B*') and Flag = true", 0,
       [](const TRow& r) { return !(r.Name && Lower(*r.Name)[0] == 'b') && Order(r.Flag, true) == 0; }},
  };
  TFilterBench bench;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " options " + std::to_string(c.Options));
    const std::vector<uint8_t> tree =
        zbBuildFilterExpr(c.Text, c.Options, TFilterBench::Lookup(), TFilterBench::kCodePage);
    EXPECT_EQ(bench.Select(tree), Reference(c.Expected));
  }
}

TEST(FilterExpressions, LocateTreesSelectTheKeyValues) {
  TFilterBench bench;
  const TzbFilterField id{1, "ID", ftInteger}, name{2, "Name", ftString}, flag{4, "Flag", ftBoolean};
  // Goes from key fields and values to the selected IDs in one step, so an error raised by the
  // builder reaches EXPECT_THROW.
  auto select = [&](const std::vector<TzbFilterField>& aFields, const Variant& aValues, TLocateOptions aOptions) {
    return bench.Select(zbBuildLocateExpr(aFields, aValues, aOptions, TFilterBench::kCodePage));
  };
  EXPECT_EQ(select({id}, Variant(4), 0), (std::vector<int32_t>{4}));
  // One field takes an array of one value as well as the plain value used above.
  EXPECT_EQ(select({name}, VarArrayOf({Variant("Banana")}), 0), (std::vector<int32_t>{3}));
  // Only the last field compares as a prefix.
  EXPECT_EQ(select({flag, name}, VarArrayOf({Variant(true), Variant("b")}), loPartialKey),
            (std::vector<int32_t>{6}));
  // Rows 1, 3 and 6 have the flag. Ignoring case lets Banana match the prefix b beside berry,
  // while Apple still fails.
  EXPECT_EQ(select({flag, name}, VarArrayOf({Variant(true), Variant("b")}), loPartialKey | loCaseInsensitive),
            (std::vector<int32_t>{3, 6}));
  // A null key value matches a null field: row 4 has no name and a false flag, while row 2 has
  // that flag but also a name.
  EXPECT_EQ(select({name, flag}, VarArrayOf({Variant::Null(), Variant(false)}), 0), (std::vector<int32_t>{4}));
  // Two fields need an array of values, so a single plain value is refused, and so is an empty
  // list of fields below.
  EXPECT_THROW(select({id, name}, Variant(1), 0), EDatabaseError);
  EXPECT_THROW(select({}, Variant(1), 0), EDatabaseError);
}

// A text the builder cannot read raises before a tree exists.
TEST(FilterExpressions, BadTextsRaiseBeforeAnyTree) {
  struct TCase {
    const char* Text;
    const char* Message;  // nil: any EDatabaseError
  };
  // Positions in messages count from one: in ID = 1) the bracket is the seventh character. A text
  // that stops where more is needed gives the same message whether it is empty, lacks a value or
  // lacks a closing bracket.
  const TCase cases[] = {
      {"Nope = 1", "Field 'Nope' not found"},
      {"ID = ", "Filter expression incorrectly terminated"},
      {"ID = 1 and", "Filter expression incorrectly terminated"},
      {"(ID = 1", "Filter expression incorrectly terminated"},
      {"ID = 1)", "Filter expression: unexpected ')' at position 7"},
      {"ID == 1", nullptr},
      {"ID ! 1", nullptr},
      {"Name = 'open", "Unterminated string in filter expression"},
      {"[Name = 'x'", "Unterminated field name in filter expression"},
      {"ID = 'seven'", nullptr},
      {"1 = 2", "Filter expression: a comparison needs a field"},
      {"ID < NULL", "Filter expression: NULL compares only with = and <>"},
      {"1 is null", nullptr},
      {"ID is 3", nullptr},
      {"", "Filter expression incorrectly terminated"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<uint8_t> tree;
    try {
      tree = zbBuildFilterExpr(c.Text, 0, TFilterBench::Lookup(), TFilterBench::kCodePage);
      ADD_FAILURE() << "built a tree of " << tree.size() << " bytes";
    } catch (const EDatabaseError& e) {
      // Another type of exception is not caught here and would fail the test, even for the rows
      // without a message.
      if (c.Message) {
        EXPECT_EQ(e.Message(), c.Message);
      }
    }
  }
  // Nesting deeper than the format's walk allows is refused, not overflowed.
  std::string deep;
  // Each round wraps the comparison in one more NOT, so the comparison ends up below
  // zbCANExprMaxDepth of them, one level too deep.
  for (int i = 0; i < zbCANExprMaxDepth; ++i) deep += "not (";
  deep += "ID = 1";
  for (int i = 0; i < zbCANExprMaxDepth; ++i) deep += ")";
  EXPECT_THROW(zbBuildFilterExpr(deep, 0, TFilterBench::Lookup()), EDatabaseError);
}

}  // namespace
