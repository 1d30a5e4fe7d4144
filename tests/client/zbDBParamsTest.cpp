/*
 * Exercises parameters and index definitions of the dataset layer without a server. The first test
 * binds values to single TParam objects, copies them by name between two TParams lists, then fills
 * parameters from the fields of an open TFakeDataSet. The second builds a TIndexDefs list whose
 * factory makes a descendant class, searches it by field list and copies one definition into
 * another list. Each test creates its own objects, so neither depends on the other having run.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/zbDB.h"
#include "tests/client/zbDBTestSupport.h"

namespace {

TEST(DataSetParams, ValuesSetTypesBindAndTravelByName) {
  // A value of a kind that tells a type sets an unknown DataType only.
  struct TCase {
    Variant Value;
    TFieldType Type;
  };
  // Null is the one value here that tells no type: DataType stays ftUnknown although Bound turns
  // true.
  const TCase cases[] = {
      {Variant(int32_t{7}), ftInteger},
      {Variant(int64_t{1} << 40), ftLargeint},
      {Variant(2.5), ftFloat},
      {Variant(true), ftBoolean},
      {Variant(std::string("eight")), ftString},
      {Variant(u"wide"), ftWideString},
      {Variant::FromAnsiString("ansi", 1252), ftString},
      {Variant(StrToBcd("12.50")), ftFMTBcd},
      {Variant::Null(), ftUnknown},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(VarTypeAsText(c.Value.VarType()));
    // Each case needs a fresh parameter, because a DataType once set survives SetValue: a reused
    // one would still hold ftSmallint in the next case.
    TParam p;
    EXPECT_FALSE(p.Bound);
    p.SetValue(c.Value);
    EXPECT_TRUE(p.Bound);
    EXPECT_EQ(p.DataType, c.Type);
    p.DataType = ftSmallint;
    p.SetValue(c.Value);
    EXPECT_EQ(p.DataType, ftSmallint);
    p.Clear();
    EXPECT_TRUE(p.IsNull());
    EXPECT_TRUE(p.Bound);  // clearing is an assignment of Null
  }

  TParams params;
  params.CreateParam(ftUnknown, "Id", ptInput);
  params.CreateParam(ftUnknown, "Name", ptInputOutput);
  params.CreateParam(ftInteger, "Result", ptResult);
  EXPECT_EQ(params.ParamByName("NAME")->ParamType, ptInputOutput);
  try {
    params.ParamByName("Missing");
    // Without this line a lookup that raises nothing would let the test pass unnoticed.
    ADD_FAILURE() << "found";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Parameter 'Missing' not found");
  }

  // Values go to the same names (any case); kinds and Bound come along, the
  // directions and the other parameters stay.
  TParams source;
  source.CreateParam(ftUnknown, "name", ptInput)->SetValue(Variant(u"\u00e9t\u00e9"));
  TParam* unbound = source.CreateParam(ftInteger, "ID", ptOutput);
  unbound->SetValue(Variant(3));
  // SetValue turns Bound on, so the flag has to be cleared after it for the copy to carry an
  // unbound value.
  unbound->Bound = false;
  // The target has no such name, and its count of 3 further down shows that AssignValues adds no
  // parameter.
  source.CreateParam(ftInteger, "Elsewhere", ptInput)->SetValue(Variant(9));
  params.AssignValues(source);
  EXPECT_EQ(params.ParamByName("Name")->Value().VarType(), varOleStr);
  EXPECT_EQ(params.ParamByName("Name")->ParamType, ptInputOutput);
  EXPECT_TRUE(params.ParamByName("Name")->Bound);
  EXPECT_EQ(params.ParamByName("Id")->Value().AsInteger(), 3);
  EXPECT_FALSE(params.ParamByName("Id")->Bound);
  EXPECT_TRUE(params.ParamByName("Result")->IsNull());
  EXPECT_EQ(params.Count(), 3);

  // AssignField takes the field's type, size and value, and its name only
  // when the parameter has none.
  auto ds = std::make_unique<TFakeDataSet>();
  ds->Rows = {{10, "ten"}};
  ds->Open();
  TParam named;
  named.Name = "Who";
  named.AssignField(ds->FieldByName("Name"));
  EXPECT_EQ(named.Name, "Who");
  EXPECT_EQ(named.DataType, ftString);
  // The 15 is the size declared for Name in TFakeDataSet::InternalOpen, not the length of "ten".
  EXPECT_EQ(named.Size, 15);
  EXPECT_EQ(named.Value().AsString(), "ten");
  TParam copy;
  copy.Assign(ds->FieldByName("ID"));
  EXPECT_EQ(copy.Name, "ID");
  EXPECT_EQ(copy.Value().AsInteger(), 10);
  TParam again;
  again.Assign(&named);
  EXPECT_EQ(again.Name, "Who");
  EXPECT_TRUE(again.Bound);
  ds->Close();
}

// A descendant's index definition carries a filter and copies it.
class TFilteredIndexDef : public TIndexDef {
 public:
  std::string FilterExpression;
  // The inherited part is copied first. A source of another class has no filter to give, so the
  // present one is kept.
  void AssignIndexDef(const TIndexDef& aSource) override {
    TIndexDef::AssignIndexDef(aSource);
    if (auto* f = dynamic_cast<const TFilteredIndexDef*>(&aSource)) FilterExpression = f->FilterExpression;
  }
};

TEST(DataSetIndexDefs, FieldsFindTheirIndexAndOptionsTravel) {
  // The static_casts further down hold only because this factory makes every item a
  // TFilteredIndexDef.
  TIndexDefs defs([] { return new TFilteredIndexDef; });
  defs.Add("ByNameCity", "Name; City", ixUnique);
  defs.Add("ByName", "Name", 0);
  TIndexDef* ci = defs.Add("ByCityCI", "City;Zip", 0);
  // Only City ignores case in this index, unlike ixCaseInsensitive, which covers the whole index.
  // The lower-case spelling must still match the field City.
  ci->CaseInsFields = "city";
  defs.Add("ByZipCI", "Zip", ixCaseInsensitive | ixDescending);
  defs.Add("Expr", "Zip", ixExpression)->Expression = "Zip + 1";
  // The name differs from ByName in case only, which already counts as a duplicate.
  EXPECT_THROW(defs.Add("byname", "City", 0), EDatabaseError);

  struct TCase {
    const char* Fields;
    bool CaseInsensitive;
    const char* Index;  // nil: none
  };
  const TCase cases[] = {
      {"Name", false, "ByName"},            // a whole match before a prefix
      {"name;city", false, "ByNameCity"},
      {" Name ;; City ", false, "ByNameCity"},
      {"City", false, "ByCityCI"},          // a prefix of a longer index
      {"City", true, "ByCityCI"},
      {"City;Zip", true, nullptr},          // Zip compares with case there
      {"Zip", true, "ByZipCI"},
      {"Name", true, nullptr},
      {"Zip;City", false, nullptr},         // order matters
      {"", false, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Fields) + (c.CaseInsensitive ? " ci" : ""));
    const TIndexDef* found = defs.GetIndexForFields(c.Fields, c.CaseInsensitive);
    if (!c.Index) {
      EXPECT_EQ(found, nullptr);
    } else {
      // A fatal check, since the next line dereferences the result.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->Name, c.Index);
    }
  }
  EXPECT_EQ(defs.FindIndexForFields("Name;City")->Name, "ByNameCity");
  try {
    // Where GetIndexForFields returns null for no match, FindIndexForFields raises.
    defs.FindIndexForFields("Street");
    ADD_FAILURE() << "found";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "No index for fields 'Street'");
  }

  // Copies keep the options, the field lists and the descendant's filter.
  auto* source = static_cast<TFilteredIndexDef*>(defs.Find("ByZipCI"));
  source->DescFields = "Zip";
  source->FilterExpression = "Zip > 100";
  TIndexDefs other([] { return new TFilteredIndexDef; });
  auto* copy = static_cast<TFilteredIndexDef*>(other.AddIndexDef());
  // The filter arrives only if Assign reaches the overridden AssignIndexDef.
  copy->Assign(source);
  EXPECT_EQ(copy->Name, "ByZipCI");
  EXPECT_EQ(copy->Options, ixCaseInsensitive | ixDescending);
  EXPECT_EQ(copy->DescFields, "Zip");
  EXPECT_EQ(copy->FilterExpression, "Zip > 100");
  // Of the four pieces between semicolons, the blank one and the empty last one are dropped, and
  // the other two are trimmed.
  EXPECT_EQ(SplitFieldNames(" a ; ;b;"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
