// Field references: what a name resolves to and in which order, the checks
// of function calls, values, assignment types, text and stream.
#include <gtest/gtest.h>

#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlFieldRefTestSupport.h"

namespace {

// A statement over a proxy with a resolver of its own, a context with
// locals, and references built under the statement.
class FieldRefTest : public ::testing::Test {
 protected:
  FieldRefTest() {
    Proxy = std::make_unique<TzbRefProxy>(World.Log, World.Database);
    Proxy->Hub = Resolver;
    Statement.SetDatabase(Proxy.get());
  }
  // The order matters. References may still hold functions and point to the statement, so they go
  // first, then the resolver's functions, then the resolver. Leaving Refs to the member
  // destructors would be too late, as those run after this body and so after Free.
  ~FieldRefTest() override {
    Refs.clear();
    Resolver->Functions.clear();
    Resolver->Free();
  }

  // Defines a local (once, before the first context question).
  TzbSqlParmDef* AddLocal(const std::string& aName, TzbFieldType aType, int32_t aSize = 0,
                          int32_t aDecimals = 0) {
    auto def = std::make_unique<TzbSqlParmDef>();
    def->NameStr = aName;
    def->DataType = aType;
    def->Size = aSize;
    def->Decimals = aDecimals;
    // The list stores the bare pointer and Defs keeps the object alive. Moving the unique_ptr does
    // not change the object's address.
    Locals.AddObject(aName, def.get());
    Defs.push_back(std::move(def));
    return Defs.back().get();
  }
  // Built on first use, and the locals are handed over at that moment. A test must therefore add
  // its locals before it asks for the context.
  TzbSqlContext& Context() {
    if (!fContext) {
      fContext = std::make_unique<TzbSqlContext>(Proxy.get(), 0, nullptr);
      fContext->DefineLocals(Locals);
    }
    return *fContext;
  }
  TzbRefField& AddColumn(const std::string& aName, TzbFieldType aType, Variant aValue) {
    // Adding a name again replaces the earlier field, and references to the old one become
    // invalid.
    auto& slot = Statement.Columns[aName];
    slot = std::make_unique<TzbRefField>(aType, std::move(aValue));
    return *slot;
  }
  TzbSqlFieldRef& Ref(const std::string& aName, const std::string& aTable = "") {
    // Each reference is its own heap object, so those returned earlier stay valid when the vector
    // grows.
    Refs.push_back(std::make_unique<TzbSqlFieldRef>(&Statement));
    Refs.back()->SetFieldNameStr(aName);
    Refs.back()->TableName.SetStr(aTable);
    return *Refs.back();
  }

  TzbBatchWorld World;
  std::unique_ptr<TzbRefProxy> Proxy;
  // A bare pointer, as the resolver is released through Free in the destructor and not by a smart
  // pointer.
  TzbRefResolver* Resolver = new TzbRefResolver();
  TzbColumnsStatement Statement;
  TzbFastStringListIC Locals;
  std::vector<std::unique_ptr<TzbSqlParmDef>> Defs;
  std::unique_ptr<TzbSqlContext> fContext;
  std::vector<std::unique_ptr<TzbSqlFieldRef>> Refs;
};

TEST_F(FieldRefTest, ResolutionOrderColumnExternalFunctionLocal) {
  // X: column, built-in and local; Y: built-in and local; Z: external
  // column and built-in; W: local only.
  for (const char* name : {"X", "Y", "Z", "W"}) AddLocal(name, zbtNullString, 10);
  // X, Y and Z each have a built-in function with no arguments, which yields 42. Where that value
  // does not show up, something earlier in the order has won.
  Resolver->Functions["X"] = TzbSqlFuncRef(new TzbRefAddFunc(0));
  Resolver->Functions["Y"] = TzbSqlFuncRef(new TzbRefAddFunc(0));
  Resolver->Functions["Z"] = TzbSqlFuncRef(new TzbRefAddFunc(0));
  AddColumn("X", zbtInt32, Variant(int32_t{5}));
  Context().ExternalColumnResolver = [](const std::string& aName, TzbFieldType& aType,
                                        int32_t& aSize, int32_t&, TzbLocaleDescriptor*&) {
    // -1 means the name is not an external column and the search goes on. Any other result here is
    // the index later passed to the getter: 3 for Z, and 3 * 1.5 gives the expected 4.5.
    if (aName != "Z") return -1;
    aType = zbtDouble;
    aSize = 8;
    return 3;
  };
  Context().ExternalColumnGetter = [](int32_t aIndex) { return Variant(aIndex * 1.5); };
  Context().SetValue("W", Variant("w"), nullptr);
  // Y has a local value too, but the case below expects 42, so the function hides the local.
  Context().SetValue("Y", Variant("y"), nullptr);

  struct Case {
    const char* name;
    TzbFieldType type;
    std::string value;
  };
  const Case cases[] = {{"X", zbtInt32, "5"},
                        {"Y", zbtInt64, "42"},
                        {"Z", zbtDouble, "4.5"},
                        {"W", zbtNullString, "w"}};
  for (const Case& c : cases) {
    // Ref appends to Refs, so the checks after the loop find X, Y, Z and W at the indexes 0 to 3.
    TzbSqlFieldRef& ref = Ref(c.name);
    EXPECT_EQ(ref.GetType(&Context()), c.type) << c.name;
    EXPECT_EQ(VarToStr(ref.GetValue(&Context())), c.value) << c.name;
  }
  EXPECT_TRUE(Refs[0]->IsColumnRef());
  EXPECT_EQ(Refs[0]->FunctionRef(), nullptr);  // the column released it
  EXPECT_NE(Refs[1]->FunctionRef(), nullptr);
  // The index from the resolver is kept in the reference, and an external column counts as a
  // context variable.
  EXPECT_EQ(Refs[2]->ExternalIndex(), 3);
  EXPECT_TRUE(Refs[2]->RefersToContextVar(&Context()));
  std::string local;
  EXPECT_TRUE(Refs[3]->IsLocalVariable(&Context(), local));
  EXPECT_EQ(local, "W");
}

TEST_F(FieldRefTest, QuotedOrQualifiedNamesAreNeverFunctionsAndUnknownNamesFail) {
  Resolver->Functions["ABS"] = TzbSqlFuncRef(new TzbRefAddFunc(0));
  // The quotes are part of the text passed in. SetFieldNameStr takes them off and sets the quoted
  // flag, which rules out the function of the same name.
  TzbSqlFieldRef& quoted = Ref("\"ABS\"");
  EXPECT_TRUE(quoted.Quoted());
  EXPECT_FALSE(quoted.IsUnqualifiedFunction());
  EXPECT_EQ(zbSqlErrorText([&] { quoted.GetType(&Context()); }),
            "Error in statement: Unable to resolve the identifier \"ABS\"");
  EXPECT_FALSE(quoted.TypeKnown());  // asked again next time
  // A table name in front has the same effect as quotes: ABS can then only be a column, and the
  // statement has none.
  TzbSqlFieldRef& qualified = Ref("ABS", "t");
  EXPECT_EQ(zbSqlErrorText([&] { qualified.GetType(&Context()); }),
            "Error in statement: Unable to resolve the identifier \"t\".\"ABS\"");
  EXPECT_TRUE(Ref("ABS").IsUnqualifiedFunction());

  // Without raising, the reference stays resolved to nothing.
  TzbSqlFieldRef& unknown = Ref("nothing");
  // With false the failed search is not an error, but its result is kept, so the problem surfaces
  // only when a value is asked for.
  unknown.ResolveType(&Context(), false);
  EXPECT_EQ(zbSqlErrorText([&] { unknown.GetValue(&Context()); }), "Invalid field");
}

TEST_F(FieldRefTest, StoredFunctionCallChecks) {
  Resolver->Functions["F2"] = TzbSqlFuncRef(new TzbRefStoredFunc({zbtInt32, zbtInt32}));
  Resolver->Functions["F64"] = TzbSqlFuncRef(new TzbRefStoredFunc({zbtInt64}));
  Resolver->Functions["F32"] = TzbSqlFuncRef(new TzbRefStoredFunc({zbtInt32}));

  TzbSqlFieldRef& one = Ref("F2");
  // One argument against the two declared for F2.
  one.AddArg(zbTestValueExpr(&one, Variant(int32_t{1}), zbtInt32));
  // The function checks raise even when asked not to.
  EXPECT_EQ(zbSqlErrorText([&] { one.ResolveType(&Context(), false); }),
            "Incorrect number of arguments between declaration and use:F2");
  EXPECT_FALSE(one.TypeKnown());

  TzbSqlFieldRef& narrowing = Ref("F64");
  // A Double does not fit an Int64 parameter, as the fraction could be lost. The message quotes
  // the expression's own text, including its leading blank.
  narrowing.AddArg(zbTestValueExpr(&narrowing, Variant(1.5), zbtDouble, "d"));
  EXPECT_EQ(zbSqlErrorText([&] { narrowing.GetType(&Context()); }),
            "Type mismatch between formal and actual argument (expression: \" d\")");

  TzbSqlFieldRef& text = Ref("F32");
  // Text is accepted for an Int32 parameter, unlike the Double for Int64 above.
  text.AddArg(zbTestValueExpr(&text, Variant("12"), zbtNullString));
  EXPECT_EQ(text.GetType(&Context()), zbtInt32);
  EXPECT_EQ(text.GetValue(&Context()).AsInteger(), 7);
  // A stored function runs against the statement's database.
  EXPECT_EQ(static_cast<TzbRefStoredFunc*>(text.FunctionRef())->SeenDatabase, Proxy.get());
}

TEST_F(FieldRefTest, CallEvaluatesArgumentsEveryRowAndTypesThemOnce) {
  Resolver->Functions["F"] = TzbSqlFuncRef(new TzbRefAddFunc(2));
  TzbSqlFieldRef& call = Ref("F");
  call.AddArg(zbTestValueExpr(&call, Variant(int32_t{2}), zbtInt32, "a"));
  call.AddArg(zbTestValueExpr(&call, Variant(3.5), zbtDouble, "b"));
  // The call has the function's result type, Int64, although one argument is a Double and the
  // value below has a fraction.
  EXPECT_EQ(call.GetType(&Context()), zbtInt64);
  EXPECT_EQ(call.ToString(), " F(a, b)");
  EXPECT_EQ(call.GetValue(&Context()).AsDouble(), 5.5);
  auto* arg = static_cast<TzbSqlSimpleExpression*>(call.GetArg(0));
  // Reaches through the expression's first term and factor to the test value and changes it behind
  // the call. The next result is 10 + 3.5 = 13.5 instead of 2 + 3.5 = 5.5, so no argument value
  // was kept from the first row.
  static_cast<TzbTestValueFac*>(arg->GetTerm(0)->GetFactor(0))->Value = Variant(int32_t{10});
  EXPECT_EQ(call.GetValue(&Context()).AsDouble(), 13.5);
  auto* function = static_cast<TzbRefAddFunc*>(call.FunctionRef());
  // The pair Int32, Double appears twice, in argument order both times, and the new value of the
  // first argument did not alter its type.
  EXPECT_EQ(function->LastTypes,
            (std::vector<TzbFieldType>{zbtInt32, zbtDouble, zbtInt32, zbtDouble}));
  EXPECT_TRUE(call.IsDeterministic(&Context(), false));
}

TEST_F(FieldRefTest, DroppedFunctionLivesUntilTheReferenceUnbinds) {
  int32_t alive = 0;
  // alive belongs to the test while the resolver belongs to the fixture. The function must be gone
  // before the test returns, or it would write to a dead variable; the erase and the Unbind below
  // see to that.
  Resolver->Functions["G"] = TzbSqlFuncRef(new TzbRefAddFunc(0, &alive));
  TzbSqlFieldRef& call = Ref("G");
  EXPECT_EQ(call.GetValue(&Context()).AsInteger(), 42);
  Resolver->Functions.erase("G");  // the drop
  // The resolver's reference is gone and the one held by the call keeps the function alive, so the
  // bound call goes on working.
  EXPECT_EQ(alive, 1);
  EXPECT_EQ(call.GetValue(&Context()).AsInteger(), 42);
  // Unbind gives up the last reference, which destroys the function. The next question has to
  // search again and no longer finds the name.
  call.Unbind();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(zbSqlErrorText([&] { call.GetType(&Context()); }),
            "Error in statement: Unable to resolve the identifier \"G\"");
}

TEST_F(FieldRefTest, MatchTypeOfBooleanFollowsNonStrictAssignment) {
  AddColumn("B", zbtBoolean, Variant(true));
  AddColumn("N", zbtInt16, Variant(int32_t{1}));
  TzbSqlFieldRef& flag = Ref("B");
  // By default a Boolean does not match a number. The option set below lifts this for a reference
  // that has already been resolved.
  EXPECT_EQ(zbSqlErrorText([&] { flag.MatchType(&Context(), zbtInt32); }),
            "Error in statement: Type mismatch [ B]");
  // The option call returns 0 on success. Without that the check after it would prove nothing.
  ASSERT_EQ(World.Session->esoOptionSet("NONSTRICTASSIGNMENT", "1"), 0u);
  EXPECT_NO_THROW(flag.MatchType(&Context(), zbtInt32));
  TzbSqlFieldRef& number = Ref("N");
  // One numeric type matches another even when the types differ, here Int16 and FmtBCD. A date
  // still does not match, although the non-strict option is on.
  EXPECT_NO_THROW(number.MatchType(&Context(), zbtFmtBCD));
  EXPECT_FALSE(zbSqlErrorText([&] { number.MatchType(&Context(), zbtDate); }).empty());
}

TEST_F(FieldRefTest, FixedLengthLocalPadsButNeverCuts) {
  // For a string local, Decimals 1 marks a fixed length and 0 a varying one. Apart from the name
  // that is the only difference between the two.
  AddLocal("fixed", zbtNullString, 5, 1);
  AddLocal("free", zbtNullString, 5, 0);
  TzbSqlFieldRef& fixed = Ref("fixed");
  TzbSqlFieldRef& free = Ref("free");
  Context().SetValue("fixed", Variant("ab"), nullptr);
  Context().SetValue("free", Variant("ab"), nullptr);
  // "ab" is filled with three blanks to the declared size of 5.
  EXPECT_EQ(fixed.GetValue(&Context()).AsString(), "ab   ");
  EXPECT_EQ(free.GetValue(&Context()).AsString(), "ab");
  // Six characters exceed the size of 5 and come back whole.
  Context().SetValue("fixed", Variant("abcdef"), nullptr);
  EXPECT_EQ(fixed.GetValue(&Context()).AsString(), "abcdef");
  // Null is not padded into five blanks; it stays null.
  Context().SetValue("fixed", Variant::Null(), nullptr);
  EXPECT_TRUE(fixed.GetValue(&Context()).IsNull());
  EXPECT_TRUE(fixed.IsNull(&Context()));
}

TEST_F(FieldRefTest, ColumnQueriesAndTextAfterUse) {
  TzbRefField& column = AddColumn("c", zbtInt32, Variant(int32_t{1}));
  auto* table = reinterpret_cast<TzbSqlTableProxy*>(&column);  // only compared
  column.TableTag = table;
  TzbSqlFieldRef& ref = Ref("c");
  // The second argument decides whether a plain column counts as deterministic.
  EXPECT_TRUE(ref.IsDeterministic(&Context(), true));
  EXPECT_FALSE(ref.IsDeterministic(&Context(), false));
  EXPECT_TRUE(ref.DependsOn(&Context(), table));
  TzbSqlFieldProxy* field = nullptr;
  bool sameCase = false;
  // On success the call also hands out the field itself and whether the name was written in the
  // same case as the column's.
  EXPECT_TRUE(ref.IsFieldFrom(&Context(), table, field, sameCase, false, true));
  EXPECT_EQ(field, &column);
  EXPECT_TRUE(sameCase);
  EXPECT_EQ(ref.ToString(), " c");
  // A default database name on the proxy is put in front of the unqualified column, without the
  // reference being bound again.
  Proxy->Default = "shop";
  EXPECT_EQ(ref.ToString(), " shop.c");
  EXPECT_EQ(Ref("c", "t").ToString(), " t.c");  // a qualified name keeps its own
  // Bound once; a rebind after Unbind asks again.
  const int32_t binds = Statement.BindCalls;
  ref.GetValue(&Context());
  EXPECT_EQ(Statement.BindCalls, binds);
  ref.Unbind();
  ref.GetValue(&Context());
  EXPECT_EQ(Statement.BindCalls, binds + 1);
}

TEST_F(FieldRefTest, StreamKeepsTheDatabaseAndTheCallButNotTheQuotedFlag) {
  // The name is set three times. The quoted "x" switches the flag on and "plain" switches it off
  // again, so the record is written for an unquoted name.
  TzbSqlFieldRef& ref = Ref("Mixed Name", "T");
  ref.DatabaseName.SetStr("db");
  ref.SetFieldNameStr("\"x\"");
  ref.SetFieldNameStr("plain");
  ASSERT_FALSE(ref.Quoted());
  TzbSqlFieldRef& call = Ref("f");
  // A null argument adds nothing to the list but marks the reference as a call, as for a function
  // with empty parentheses.
  call.AddArg(nullptr);
  ASSERT_TRUE(call.HasArgs());
  TzbSqlFieldRef& quoted = Ref("q");
  quoted.SetFieldNameStr("\"q\"");
  ASSERT_TRUE(quoted.Quoted());
  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  writer.WriteNode(ref);
  writer.WriteNode(call);
  // Writing leaves the position at the end, so the stream has to be rewound before reading.
  stream.SetPosition(0);
  TzbSqlPSMReader reader(stream);
  auto copy = reader.ReadChild<TzbSqlFieldRef>(&Statement);
  EXPECT_EQ(copy->FieldNameStr(), "plain");
  EXPECT_EQ(copy->TableNameStr(), "T");
  EXPECT_EQ(copy->DatabaseNameStr(), "db");
  EXPECT_TRUE(copy->Equals(&ref));
  // A second reader on the same stream carries on where the first one stopped, so the first must
  // have consumed exactly its own record.
  TzbSqlPSMReader callReader(stream);
  auto callCopy = callReader.ReadChild<TzbSqlFieldRef>(&Statement);
  EXPECT_TRUE(callCopy->HasArgs());
  EXPECT_EQ(callCopy->ToString(), call.ToString());
  // A clone keeps the quoted flag.
  auto clone = quoted.Clone(&Statement);
  EXPECT_TRUE(static_cast<TzbSqlFieldRef&>(*clone).Quoted());
  EXPECT_TRUE(clone->Equals(&quoted));
}

// The first records end after the arguments: they read with no database
// and no call marker, as they were written; the second ones without the
// quoted flag.
TEST_F(FieldRefTest, FirstVersionRecordsStillRead) {
  TzbBytes bytes;
  // The bytes are laid out by hand, because the writer is not asked for old versions: class name
  // and version, then field name, table name and the number of arguments.
  zbPutHeader(bytes, "TzbSqlFieldRef", 1);
  zbPutLString(bytes, "c");
  zbPutLString(bytes, "t");
  zbPutInt(bytes, 0);
  auto node = zbSqlReadBytes(bytes, &Statement);
  auto* copy = dynamic_cast<TzbSqlFieldRef*>(node.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetTitle(true, false), "t.c");
  EXPECT_FALSE(copy->HasArgs());

  // Version 2 records end before the quoted flag.
  TzbBytes second;
  zbPutHeader(second, "TzbSqlFieldRef", 2);
  zbPutLString(second, "c");
  zbPutLString(second, "t");
  zbPutInt(second, 0);
  zbPutLString(second, "db");
  // This byte is the call marker. HasArgs is true because of it, although the argument count above
  // is 0.
  second.push_back(1);
  second.push_back(0);
  auto secondNode = zbSqlReadBytes(second, &Statement);
  auto* secondCopy = dynamic_cast<TzbSqlFieldRef*>(secondNode.get());
  ASSERT_NE(secondCopy, nullptr);
  EXPECT_EQ(secondCopy->DatabaseNameStr(), "db");
  EXPECT_TRUE(secondCopy->HasArgs());
  EXPECT_FALSE(secondCopy->Quoted());
}

}  // namespace
