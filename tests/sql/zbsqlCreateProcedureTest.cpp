// CREATE PROCEDURE run from text over a real database: the record it
// stores in the routine dictionary and what reads back from it, the
// definition checks that store nothing, running the stored procedure with
// its parameters (directly and as a stored-procedure statement), and
// parameter definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <latch>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "tests/sql/zbsqlDataDefTestSupport.h"

namespace {

using zbDataDefTest::ErrorReplyText;

// Stores procedures from CREATE PROCEDURE text, then examines them at three depths: the raw record
// bytes, the node tree rebuilt from them, and the effect of running the body. The helpers that
// read the dictionary directly hold it just for their own call, so a test can take its own hold
// afterwards. The derived fixture adds the SQL engine and runs the same procedures as statements,
// in the order prepare, set parameters, execute, get parameters. A prepared statement keeps its
// own tree, which the last tests check by dropping and replacing the procedure, finally from a
// competing thread.
class TSqlCreateProcTest : public zbDataDefTest::TDataDefTest {
 protected:
  bool Stored(const std::string& aName) {
    TzbSqlPSMDictionaryHold hold(Routines());
    return Routines().ProcedureExists(aName);
  }
  // Returns the record exactly as stored, without parsing it, so that a test can compare or alter
  // single bytes. The stream is declared after the hold and is therefore destroyed before the
  // dictionary is let go.
  std::string Code(const std::string& aName) {
    TzbSqlPSMDictionaryHold hold(Routines());
    std::unique_ptr<TStream> stream = Routines().ProcedureLoadBegin(aName);
    std::string bytes(static_cast<size_t>(stream->Size()), '\0');
    // An empty record skips the read and comes back as an empty string.
    if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }
  // Goes through the resolver that rebuilds the node tree from the dictionary and hands the caller
  // sole ownership. The result is null when the resolved node is not a CREATE PROCEDURE, so
  // callers check it before use.
  std::unique_ptr<TzbSqlCREATEPROC> Load(const std::string& aName) {
    std::unique_ptr<TzbSqlRootNode> node =
        Routines().StoredProcsResolver().LoadProcedure(fProxy, aName, nullptr, false);
    auto* procedure = dynamic_cast<TzbSqlCREATEPROC*>(node.get());
    // This is EXPECT and not ASSERT because a fatal gtest assertion can stand only in a function
    // returning void.
    EXPECT_NE(procedure, nullptr);
    // Ownership moves from the general node pointer to the typed one; without the release both
    // smart pointers would delete the same tree.
    node.release();
    std::unique_ptr<TzbSqlCREATEPROC> result(procedure);
    // The loaded tree is bound to the fixture's proxy here, before Call runs its body.
    if (result) result->SetDatabase(fProxy);
    return result;
  }
  // Parses record bytes without the dictionary, which lets a test read a record it has edited by
  // hand.
  static std::unique_ptr<TzbSqlCREATEPROC> Read(const std::string& aBytes) {
    TzbMemoryStream stream;
    stream.WriteBuffer(aBytes.data(), static_cast<int32_t>(aBytes.size()));
    // Writing leaves the position at the end of the stream, so it goes back to 0 before the reader
    // starts.
    stream.SetPosition(0);
    TzbSqlPSMReader reader(stream);
    return reader.ReadChild<TzbSqlCREATEPROC>(nullptr);
  }
  // Runs aName's body with aArgs; the failure's text, empty on success.
  std::string Call(const std::string& aName, TzbIntf<IzbTypedVariantList>& aArgs) {
    // Each call loads a fresh tree, so nothing a body does to its own nodes carries over to the
    // next call.
    std::unique_ptr<TzbSqlCREATEPROC> procedure = Load(aName);
    // Success is the empty string, so a failed load needs some text of its own to be told apart
    // from it.
    if (!procedure) return "not loaded";
    const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] {
      bool live = false;
      TzbAbstractCursor* cursor = nullptr;
      int32_t read = 0, affected = 0;
      procedure->ExecuteBody(Context.get(), aArgs.Get(), live, cursor, read, affected);
      if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    });
    // Success is recognised by the empty Class and not by Text, which reads "<no failure>" when
    // nothing was thrown.
    return failure.Class.empty() ? std::string() : failure.Text;
  }
};

// One input and one output: a = 3 gives b = 6, the pair that the execution tests below expect.
constexpr const char* kDouble = "CREATE PROCEDURE p (a INT, OUT b INT) BEGIN SET b = a * 2; END";

TEST_F(TSqlCreateProcTest, TheStoredRecordIsTheNodeWithItsVersionClassAndEngineVersionAndReadsBack) {
  TzbLocaleDescriptor locale(nullptr);
  // A nonzero locale, so that the stored item can be told from the 0 that a record without a
  // locale reads as.
  locale.SetLocale(1031);
  TzbSqlContext german(fProxy, 0, &locale);
  // The statement runs in its own context because the locale written to the record is that of the
  // context executing the CREATE.
  EXPECT_EQ(Execute(kDouble, nullptr, &german), 0u);
  ASSERT_TRUE(Stored("p"));

  const std::string code = Code("p");
  const std::string className = "TzbSqlCREATEPROC";
  std::string head = "\xFF";
  // The length is given explicitly because the literal contains zero bytes, at which construction
  // from a plain C string would stop. The low byte comes first, so these four bytes are 2.
  head += std::string("\x02\x00\x00\x00", 4);
  // The class name is preceded by its length in one byte; its 16 characters give the byte 16.
  head += static_cast<char>(className.size()) + className;
  // Low byte first again: 0xF1 is 241 and 0xA0 is 160, and 241 + 160 * 256 = 41201, the value
  // FStreamVersion must show after loading.
  head += std::string("\xF1\xA0\x00\x00", 4);  // 41201
  // Four bytes must follow the head, or the copy of the locale below would run past the record.
  ASSERT_GE(code.size(), head.size() + 4);
  EXPECT_EQ(code.substr(0, head.size()), head);
  int32_t storedLocale = 0;
  // The head is 1 + 4 + 1 + 16 + 4 = 26 bytes long, so the locale does not start on a multiple of
  // four and is copied out instead of being read through a cast pointer.
  std::memcpy(&storedLocale, code.data() + head.size(), 4);
  EXPECT_EQ(storedLocale, static_cast<int32_t>(locale.Locale()));

  // Compiled from the same text without going through the dictionary, as the yardstick for the
  // loaded tree.
  TzbSqlCompiled original(kDouble);
  const std::unique_ptr<TzbSqlCREATEPROC> loaded = Load("p");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->ToString(), original.Statement().ToString());
  // The parameter list prints bare names, without modes or types; those are checked one by one
  // further down.
  EXPECT_EQ(loaded->ToString(), "CREATE PROCEDURE p(a, b) AS " + loaded->FBlock->ToString());
  EXPECT_EQ(loaded->FDefaultStringLocale, locale.Locale());
  EXPECT_EQ(loaded->FStreamVersion, 41201);
  EXPECT_EQ(loaded->FSource, zbUtf8ToUtf16(kDouble));
  ASSERT_EQ(loaded->ProcParmCount(), 2);
  EXPECT_EQ(loaded->GetParm(0)->ToString(), "a");
  EXPECT_EQ(loaded->GetParm(0)->Mode, pmIn);
  EXPECT_EQ(loaded->GetParm(1)->Mode, pmOut);
  EXPECT_EQ(loaded->GetParm(1)->DataType, zbtInt32);

  // A record of version 1 has no locale item and reads with no locale.
  std::string older = code;
  // Offset 1 holds the low byte of the version, just after the leading byte. Changing it alone
  // turns 2 into 1, since the other three bytes are zero.
  older[1] = '\x01';
  // Removes bytes 26 to 29, the locale item. Everything behind it moves up and must still parse,
  // which the comparison of the two texts shows.
  older.erase(head.size(), 4);
  const std::unique_ptr<TzbSqlCREATEPROC> old = Read(older);
  EXPECT_EQ(old->FDefaultStringLocale, 0u);
  EXPECT_EQ(old->ToString(), loaded->ToString());
  EXPECT_EQ(old->ProcParmCount(), 2);
}

TEST_F(TSqlCreateProcTest, DefinitionChecksRefuseWithTheirTextsAndStoreNothing) {
  {
    // A function stored under the name, as CREATE FUNCTION stores one.
    TzbSqlPSMDictionaryHold hold(Routines());
    // The content is a single arbitrary byte: the name check needs the entry to exist and does not
    // need it to load as a function.
    std::unique_ptr<TStream> stream = Routines().FunctionAddBegin("f");
    stream->WriteBuffer("x", 1);
    Routines().FunctionAddEnd("f", "", u"", *stream);
  }
  // Stored in lower case, so that the case with "Q" shows that procedure names clash regardless of
  // case.
  Exec("CREATE PROCEDURE q () BEGIN LEAVE; END");
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Expected;
  };
  const std::string modifies =
      "Only routines with MODIFIES SQL DATA in their SQL-data access indicator may invoke INSERT, UPDATE, DELETE or "
      "SELECT INTO";
  const std::string reads =
      "Only routines with READS or MODIFIES SQL DATA in their SQL-data access indicator may invoke SELECT";
  // The table exists before the cases run, so an unknown table cannot be what refuses the bodies
  // that name t.
  ASSERT_EQ(0u, BuildTable("t", {{"a", zbtInt32}}));
  // Several bodies put the offending statement inside IF, WHILE or REPEAT, so a check of the
  // outermost statements alone would let them through. Without an access clause a SELECT is
  // refused just as under CONTAINS SQL. In the duplicate parameter case, position 18 is that of
  // the procedure name p, not of the repeated parameter.
  const TCase cases[] = {
      {"p", "CREATE PROCEDURE p () NO SQL BEGIN LEAVE; END",
       "Only CLR routines may specify NO SQL as SQL-data access indication"},
      {"p", "CREATE PROCEDURE p () READS SQL DATA BEGIN UPDATE t SET a = 1; END", modifies},
      {"p", "CREATE PROCEDURE p () READS SQL DATA BEGIN IF 1 = 1 THEN WHILE 1 = 0 DO UPDATE t SET a = 1; END WHILE; END IF; END",
       modifies},
      {"p", "CREATE PROCEDURE p () READS SQL DATA BEGIN REPEAT DELETE FROM t; UNTIL 1 = 1 END REPEAT; END", modifies},
      {"p", "CREATE PROCEDURE p () CONTAINS SQL BEGIN SELECT a FROM t; END", reads},
      {"p", "CREATE PROCEDURE p () BEGIN SELECT a FROM t; END", reads},
      {"p", "CREATE PROCEDURE p (a INT, A CHAR(5)) BEGIN LEAVE; END", "Duplicate name in parameter list:\"A\"  at line 1, pos 18"},
      {"p", "CREATE PROCEDURE p () RETURNS NULL ON NULL INPUT BEGIN LEAVE; END",
       "Procedures may not specify a Null-call clause"},
      {"p", "CREATE PROCEDURE p () CALLED ON NULL INPUT BEGIN LEAVE; END", "Procedures may not specify a Null-call clause"},
      {"f", "CREATE PROCEDURE f () BEGIN LEAVE; END", "A function with the name f already exists"},
      {"F", "CREATE PROCEDURE F () BEGIN LEAVE; END", "A function with the name F already exists"},
      {"Q", "CREATE PROCEDURE Q () BEGIN LEAVE; END", "A procedure with the name Q already exists"},
  };
  for (const TCase& c : cases) {
    // The state is recorded and not assumed to be false, because q is already stored and must
    // still be there after the refused CREATE of Q.
    const bool before = Stored(c.Name);
    EXPECT_EQ(Fails(c.Text), c.Expected) << c.Text;
    EXPECT_EQ(Stored(c.Name), before) << c.Text;
    // A depth above 0 would mean that a refused statement had left the dictionary held.
    EXPECT_EQ(Routines().LockDepth(), 0) << c.Text;
  }
  // Enough access lets the same bodies in.
  Exec("CREATE PROCEDURE p1 () MODIFIES SQL DATA BEGIN IF 1 = 1 THEN UPDATE t SET a = 1; END IF; END");
  Exec("CREATE PROCEDURE p2 () READS SQL DATA BEGIN SELECT a FROM t; END");
  EXPECT_TRUE(Stored("p1"));
  EXPECT_TRUE(Stored("p2"));

  // The depth outlives the statement, so it is put back to 0 below; otherwise later CREATE
  // PROCEDURE statements would be refused as well.
  zbSqlNoProcessingDepth() = 1;
  EXPECT_EQ(Fails("CREATE PROCEDURE p3 () BEGIN LEAVE; END"), "CREATE PROCEDURE not supported in no processing mode");
  zbSqlNoProcessingDepth() = 0;
  EXPECT_FALSE(Stored("p3"));
}

TEST_F(TSqlCreateProcTest, ATableUsedOnlyInsideALoopBodyIsReferredTo) {
  ASSERT_EQ(0u, BuildTable("inner_t", {{"a", zbtInt32}}));
  // The loop condition is never true and the procedure is never called, so the reference can come
  // only from walking the tree down into the loop body.
  Exec("CREATE PROCEDURE p () MODIFIES SQL DATA BEGIN WHILE 1 = 0 DO INSERT INTO inner_t VALUES (1); END WHILE; END");
  const std::unique_ptr<TzbSqlCREATEPROC> loaded = Load("p");
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->RefersTo("inner_t"));
  // Table names are matched without regard to case.
  EXPECT_TRUE(loaded->RefersTo("INNER_T"));
  EXPECT_FALSE(loaded->RefersTo("other"));
  std::string routine;
  // The hold is taken after Load has finished and stays until the test ends, covering the search
  // through the dictionary.
  TzbSqlPSMDictionaryHold hold(Routines());
  EXPECT_TRUE(Routines().AnyProcedureRefersTo("inner_t", routine));
  EXPECT_EQ(routine, "p");
}

TEST_F(TSqlCreateProcTest, ParametersAndLocalsOfTheBody) {
  // Three parameters and two DECLAREs make four entries, because the declared a adds none next to
  // the parameter a.
  Exec("CREATE PROCEDURE p (a INT, OUT b INT, INOUT c VARCHAR(5)) BEGIN DECLARE a CHAR(3); DECLARE x INT; END");
  const std::unique_ptr<TzbSqlCREATEPROC> loaded = Load("p");
  ASSERT_TRUE(loaded);
  TzbFastStringListIC& locals = loaded->BuildLocalList();
  // Compares addresses: a repeated call returns the same list object, so the reference taken above
  // stays usable.
  EXPECT_EQ(&locals, &loaded->BuildLocalList());
  ASSERT_EQ(locals.Count(), 4);
  // The DECLARE repeating a parameter's name keeps the parameter.
  const int32_t a = locals.IndexOf("A");
  ASSERT_GE(a, 0);
  // The entry's object is the parameter node itself, which proves that the CHAR(3) declaration did
  // not take over the name.
  EXPECT_EQ(locals.Objects(a), loaded->GetParm(0));
  EXPECT_GE(locals.IndexOf("x"), 0);

  // Definitions compare without their names; the text is the bare name.
  TzbSqlParmDef left, right;
  left.NameStr = "one";
  right.NameStr = "two";
  // The collation differs too, yet Equals must hold, so it takes no part in the comparison either.
  right.CollationName = "other";
  for (TzbSqlParmDef* d : {&left, &right}) {
    d->DataType = zbtNullString;
    d->Size = 5;
    d->Decimals = 1;
    d->Mode = pmInOut;
  }
  EXPECT_TRUE(left.Equals(right));
  EXPECT_EQ(left.ToString(), "one");
  struct TChange {
    const char* What;
    std::function<void(TzbSqlParmDef&)> Apply;
  };
  // Each change alters one property away from the shared values, for instance size 5 to 6 or
  // decimals 1 to 0, so a failure names the property that Equals overlooks.
  const TChange changes[] = {
      {"type", [](TzbSqlParmDef& d) { d.DataType = zbtInt32; }},
      {"size", [](TzbSqlParmDef& d) { d.Size = 6; }},
      {"decimals", [](TzbSqlParmDef& d) { d.Decimals = 0; }},
      {"mode", [](TzbSqlParmDef& d) { d.Mode = pmOut; }},
      {"default kind", [](TzbSqlParmDef& d) { d.DefaultType = dtEmpty; }},
  };
  for (const TChange& c : changes) {
    // Built anew in each turn, so that changes do not pile up.
    TzbSqlParmDef other;
    other.NameStr = right.NameStr;
    other.DataType = right.DataType;
    other.Size = right.Size;
    other.Decimals = right.Decimals;
    other.Mode = right.Mode;
    // Equality is established first; only then does the inequality below follow from the change
    // alone.
    ASSERT_TRUE(left.Equals(other)) << c.What;
    c.Apply(other);
    EXPECT_FALSE(left.Equals(other)) << c.What;
  }
}

TEST_F(TSqlCreateProcTest, AnOutParameterComesBackAndAnInParameterKeepsItsSlot) {
  Exec(kDouble);
  // Assigns to its own input: called with a = 3, the body must return b = 100 while the caller's
  // slot for a still reads 3.
  Exec("CREATE PROCEDURE q (a INT, OUT b INT) BEGIN SET a = 100; SET b = a; END");
  // The CREATE is accepted although the table it names does not exist; that shows only when the
  // body runs. By then b is already 1, so a caller's slot that still holds 42 proves output values
  // are not handed back from a failed run.
  Exec("CREATE PROCEDURE r (OUT b INT) MODIFIES SQL DATA BEGIN SET b = 1; INSERT INTO missing VALUES (1); END");
  struct TCase {
    const char* Name;
    int32_t A;
    Variant B;
  };
  const TCase cases[] = {{"p", 3, Variant(6)}, {"q", 3, Variant(100)}};
  for (const TCase& c : cases) {
    // Slots follow the order of the parameters. Slot 1 is left unset, since b is output only and
    // the call fills it.
    TzbIntf<IzbTypedVariantList> args = zbCreateTypedVariantList(2);
    args->SetValue(0, Variant(c.A), nullptr, zbtInt32, 0);
    const std::string failure = Call(c.Name, args);
    ASSERT_EQ(failure, "") << c.Name;
    EXPECT_EQ(args->GetValue(0).AsInteger(), c.A) << c.Name;
    EXPECT_EQ(args->GetValue(1).AsInteger(), c.B.AsInteger()) << c.Name;
  }
  // A failing body leaves its OUT slot as it was.
  TzbIntf<IzbTypedVariantList> args = zbCreateTypedVariantList(1);
  args->SetValue(0, Variant(42), nullptr, zbtInt32, 0);
  EXPECT_NE(Call("r", args), "");
  EXPECT_EQ(args->GetValue(0).AsInteger(), 42);
}

// The procedure as a stored-procedure statement of the SQL engine.
class TSqlStoredProcStatementTest : public zbDataDefTest::TWithSqlEngine<TSqlCreateProcTest> {
 protected:
  // The caller owns the statement and returns it with FreeObject. The result is null if the
  // allocation fails or yields another kind of statement.
  TzbSqlStatement* Alloc() {
    TzbAbstractStatement* statement = nullptr;
    EXPECT_EQ(0u, fDb->StatementAlloc(statement, 10000));
    return dynamic_cast<TzbSqlStatement*>(statement);
  }
  // a = 3 as input, b an INT output without a value.
  static TzbSqlParamList AOfThreeAndB() {
    TzbSqlParamList params(2);
    params[0].piParamType = zbptInput;
    params[0].piDataType = zbtInt32;
    const int32_t three = 3;
    // The value travels as its four raw bytes in the machine's own order, which Int32Of reverses.
    params[0].piData.assign(reinterpret_cast<const uint8_t*>(&three), reinterpret_cast<const uint8_t*>(&three) + 4);
    params[1].piParamType = zbptOutput;
    params[1].piDataType = zbtInt32;
    return params;
  }
  static int32_t Int32Of(const TzbSqlParamDesc& aParam) {
    // INT32_MIN stays in place when the size is wrong, so the caller's comparison fails too
    // instead of matching by chance.
    int32_t value = INT32_MIN;
    EXPECT_EQ(aParam.piData.size(), 4u);
    // The expectation above does not stop the function, so the copy needs this guard of its own.
    if (aParam.piData.size() == 4) std::memcpy(&value, aParam.piData.data(), 4);
    return value;
  }
};

TEST_F(TSqlStoredProcStatementTest, PreparedByNameItTakesAAndGivesB) {
  Exec(kDouble);
  // As created, then read back from the routine dictionary by a restarted
  // engine.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "after restart" : "as created");
    TzbSqlStatement* statement = Alloc();
    ASSERT_NE(statement, nullptr);
    TzbMemoryStream reply;
    ASSERT_EQ(0u, statement->Prepare(stStoredProcedure, u"p", &reply)) << ErrorReplyText(reply);
    EXPECT_TRUE(statement->Prepared());
    ASSERT_NE(statement->StoredProc(), nullptr);
    EXPECT_EQ(statement->StoredProc()->ProcNameStr(), "p");
    TzbSqlParamList params = AOfThreeAndB();
    // Parameters can be set only once Prepare has found the procedure, and they must be in place
    // before Exec.
    ASSERT_EQ(0u, statement->SetParams(params, nullptr));
    TzbAbstractCursor* cursor = nullptr;
    TzbMemoryStream execReply;
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, &execReply), 0u) << ErrorReplyText(execReply);
    EXPECT_EQ(cursor, nullptr);
    // Overwrites the same list with the values after the run: a is still 3 and b has become 6.
    ASSERT_EQ(0u, statement->GetParams(params, nullptr));
    EXPECT_EQ(Int32Of(params[0]), 3);
    EXPECT_EQ(Int32Of(params[1]), 6);
    // The statement belongs to the running engine, so it is freed before Restart.
    TzbAbstractServerObject::FreeObject(statement);
    if (pass == 0) Restart();
  }
}

// A body failing in SET or midway through an INSERT reports its code and
// text, leaves the OUT slot as it was and none of the failing statement's
// rows.
TEST_F(TSqlStoredProcStatementTest, AFailingBodyReportsItsCodeAndLeavesNoPartialChange) {
  ASSERT_EQ(0u, BuildTable("t", {{"a", zbtInt32}}));
  // The mismatch of TIME and TIMESTAMP does not stop the CREATE; it is reported when the
  // assignment runs. The parameter a is unused but gives both procedures the same two-entry list.
  Exec("CREATE PROCEDURE settime (a INT, OUT b TIMESTAMP) BEGIN SET b = CURRENT_TIME; END");
  // With a = 3 the first two rows would be 3 and 4 before the third divides by zero, and b has
  // already been set to 3. An empty table and an untouched 42 therefore show that both effects
  // were discarded.
  Exec("CREATE PROCEDURE midway (a INT, OUT b INT) MODIFIES SQL DATA BEGIN SET b = a; "
       "INSERT INTO t VALUES (a), (a + 1), (a / 0); END");
  struct TCase {
    const char16_t* Name;
    const char* Text;
  };
  const TCase cases[] = {
      {u"settime", "You cannot directly assign an expression of type TIME to a variable of type TIMESTAMP"},
      {u"midway", "Division by 0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TzbSqlStatement* statement = Alloc();
    ASSERT_NE(statement, nullptr);
    TzbMemoryStream reply;
    ASSERT_EQ(0u, statement->Prepare(stStoredProcedure, c.Name, &reply)) << ErrorReplyText(reply);
    TzbSqlParamList params = AOfThreeAndB();
    // The slot is given a value to keep: an output-only entry sends none.
    params[1].piParamType = zbptInputOutput;
    const int32_t before = 42;
    params[1].piData.assign(reinterpret_cast<const uint8_t*>(&before), reinterpret_cast<const uint8_t*>(&before) + 4);
    ASSERT_EQ(0u, statement->SetParams(params, nullptr));
    TzbAbstractCursor* cursor = nullptr;
    TzbMemoryStream execReply;
    const uint32_t code = statement->Exec(cursor, omReadOnly, &execReply);
    EXPECT_NE(code, 0u);
    EXPECT_NE(ErrorReplyText(execReply).find(c.Text), std::string::npos) << code << " " << ErrorReplyText(execReply);
    EXPECT_EQ(cursor, nullptr);
    // The parameters can still be fetched after a failed Exec and hold what was sent.
    ASSERT_EQ(0u, statement->GetParams(params, nullptr));
    EXPECT_EQ(Int32Of(params[1]), 42);
    TzbAbstractServerObject::FreeObject(statement);
  }
  // Looked at once both procedures have run; First returning false means that t has no row at all.
  std::unique_ptr<TzbSqlTableProxy> rows(fProxy->TableByName(nullptr, "", "t", "", somReadOnly, true));
  EXPECT_FALSE(rows->First());
}

TEST_F(TSqlStoredProcStatementTest, AnUnknownProcedureIsRefusedAtPrepare) {
  ASSERT_EQ(0u, BuildTable("t", {{"a", zbtInt32}}));
  Exec("CREATE PROCEDURE known () MODIFIES SQL DATA BEGIN DELETE FROM t WHERE a = 1; END");
  TzbSqlStatement* statement = Alloc();
  TzbMemoryStream reply;
  // A failed Prepare does not spoil the statement: the same one is prepared again below with a
  // known name.
  EXPECT_NE(0u, statement->Prepare(stStoredProcedure, u"unknown", &reply));
  EXPECT_NE(ErrorReplyText(reply).find("A stored procedure with the name unknown does not exist"), std::string::npos)
      << ErrorReplyText(reply);
  EXPECT_FALSE(statement->Prepared());
  TzbAbstractCursor* cursor = nullptr;
  TzbMemoryStream execReply;
  // With nothing prepared, Exec returns an error code and does not throw.
  EXPECT_EQ(zbErr::NotApplicable, statement->Exec(cursor, omReadOnly, &execReply));
  // Names compare without case; a body without a result gives no cursor.
  ASSERT_EQ(0u, statement->Prepare(stStoredProcedure, u"KNOWN", &reply)) << ErrorReplyText(reply);
  EXPECT_EQ(0u, statement->Exec(cursor, omReadOnly, &execReply)) << ErrorReplyText(execReply);
  EXPECT_EQ(cursor, nullptr);
  TzbAbstractServerObject::FreeObject(statement);
}

// A prepared procedure runs its own tree: replacing the stored one later
// does not change what it runs, and the next prepare reads the new one.
TEST_F(TSqlStoredProcStatementTest, APreparedProcedureRunsItsOwnTreeWhenReplaced) {
  ASSERT_EQ(0u, BuildTable("t", {{"a", zbtInt32}}));
  Exec("CREATE PROCEDURE p () MODIFIES SQL DATA BEGIN INSERT INTO t VALUES (1); END");
  TzbSqlStatement* statement = Alloc();
  TzbMemoryStream reply;
  ASSERT_EQ(0u, statement->Prepare(stStoredProcedure, u"p", &reply)) << ErrorReplyText(reply);
  {
    // The hold ends with this block, before Stored and the execution that follow.
    TzbSqlPSMDictionaryHold hold(Routines());
    Routines().ProcedureDrop("p");
  }
  EXPECT_FALSE(Stored("p"));
  TzbAbstractCursor* cursor = nullptr;
  // The procedure is no longer in the dictionary at this point, yet the prepared tree still
  // inserts its 1.
  ASSERT_EQ(0u, statement->Exec(cursor, omReadOnly, &reply)) << ErrorReplyText(reply);
  Exec("CREATE PROCEDURE p () MODIFIES SQL DATA BEGIN INSERT INTO t VALUES (2); END");
  // Inserts 1 a second time, although the stored procedure would by now insert 2.
  ASSERT_EQ(0u, statement->Exec(cursor, omReadOnly, &reply)) << ErrorReplyText(reply);
  // Preparing the same statement again replaces its tree with the newly stored one.
  ASSERT_EQ(0u, statement->Prepare(stStoredProcedure, u"p", &reply)) << ErrorReplyText(reply);
  ASSERT_EQ(0u, statement->Exec(cursor, omReadOnly, &reply)) << ErrorReplyText(reply);
  TzbAbstractServerObject::FreeObject(statement);
  std::unique_ptr<TzbSqlTableProxy> rows(fProxy->TableByName(nullptr, "", "t", "", somReadOnly, true));
  std::vector<int32_t> seen;
  for (bool more = rows->First(); more; more = rows->Next()) seen.push_back(rows->FieldC(0)->GetValue(false).AsInteger());
  // Sorted because the order in which the table returns its rows is not what is being tested.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 1, 2}));
}

// Adds nothing to the fixture; gtest builds test names from the class name, so this test can be
// selected by a suite name of its own.
class SqlStoredProcSessions : public TSqlStoredProcStatementTest {};

// Two sessions run one procedure at once, each through statements of its
// own, while a third thread drops and stores the procedure again: every
// run that prepared finishes its own tree, and every row lands once.
TEST_F(SqlStoredProcSessions, TwoSessionsRunOneProcedureAtOnceWhileItIsReplaced) {
  ASSERT_EQ(0u, BuildTable("t", {{"a", zbtInt32}}));
  constexpr const char* kCreate = "CREATE PROCEDURE p () MODIFIES SQL DATA BEGIN INSERT INTO t VALUES (7); END";
  Exec(kCreate);
  constexpr int32_t kRuns = 20;
  TzbServerDatabase* databases[2] = {fDb, nullptr};
  TzbServerSession* second = nullptr;
  ASSERT_EQ(OpenSession(second, "bob"), 0u);
  ASSERT_EQ(OpenPath(databases[1], fTemp.Path(), omReadWrite, smShared, second), 0u);
  TzbServerSession* third = nullptr;
  TzbServerDatabase* replacerDb = nullptr;
  ASSERT_EQ(OpenSession(third, "carol"), 0u);
  ASSERT_EQ(OpenPath(replacerDb, fTemp.Path(), omReadWrite, smShared, third), 0u);
  TzbSqlDatabaseProxy* replacerProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, replacerDb, 0);
  // Three arrivals are needed, one from each worker and one from the replacer. The count must
  // match the threads, or those waiting would never start.
  std::latch start(3);
  std::atomic<int32_t> ran{0};
  // Each worker writes to its own vector and the main thread reads them after the joins, so no
  // lock is needed.
  std::vector<std::string> failures[2];
  auto work = [&](int aWho) {
    start.arrive_and_wait();
    for (int32_t i = 0; i < kRuns; ++i) {
      TzbAbstractStatement* statement = nullptr;
      if (databases[aWho]->StatementAlloc(statement, 10000) != 0 || !statement) {
        failures[aWho].push_back("alloc");
        return;
      }
      TzbMemoryStream reply;
      TzbAbstractCursor* cursor = nullptr;
      // A prepare that meets the gap between drop and store finds no
      // procedure; one that prepared always runs.
      if (statement->Prepare(stStoredProcedure, u"p", &reply) == 0) {
        if (statement->Exec(cursor, omReadOnly, &reply) != 0)
          failures[aWho].push_back(ErrorReplyText(reply));
        else
          ++ran;
      } else if (ErrorReplyText(reply).find("does not exist") == std::string::npos) {
        // Only the "does not exist" answer is tolerated from Prepare; any other text counts as a
        // failure.
        failures[aWho].push_back(ErrorReplyText(reply));
      }
      if (cursor) TzbAbstractServerObject::FreeObject(cursor);
      TzbAbstractServerObject::FreeObject(statement);
    }
  };
  std::string replaceFailure;  // empty while every replace succeeds
  std::thread replacer([&] {
    start.arrive_and_wait();
    TzbSqlContext context(replacerProxy, 0, nullptr);
    // Stops at the first failed replacement, which keeps that first error text for the check at
    // the end.
    for (int32_t i = 0; i < kRuns && replaceFailure.empty(); ++i) {
      // An exception leaving a thread function would end the whole process, so failures are caught
      // here and carried out as text.
      const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] {
                         {
                           // The hold covers the drop alone and ends before the CREATE runs. This
                           // opens the gap in which a worker may find no procedure.
                           TzbSqlPSMDictionaryHold hold(*replacerProxy->PsmDictionary());
                           replacerProxy->PsmDictionary()->ProcedureDrop("p");
                         }
                         TzbSqlCompiled compiled(kCreate);
                         compiled.Block->SetDatabase(replacerProxy);
                         bool live = false;
                         TzbAbstractCursor* cursor = nullptr;
                         int32_t read = 0, affected = 0;
                         compiled.Statement().Execute(&context, live, cursor, read, affected);
                       });
      if (!failure.Class.empty()) replaceFailure = failure.Text;
    }
  });
  std::thread other(work, 1);
  // The main thread acts as the first worker, so two extra threads are enough for the latch of
  // three.
  work(0);
  other.join();
  replacer.join();
  // The streamed part is evaluated only when the expectation fails, so front() is not reached on
  // an empty vector.
  EXPECT_TRUE(failures[0].empty()) << failures[0].front();
  EXPECT_TRUE(failures[1].empty()) << failures[1].front();
  EXPECT_EQ(replaceFailure, "");
  // Torn down from the inside out: the proxy first, then the database it was built on, then the
  // session.
  delete replacerProxy;
  TzbAbstractServerObject::FreeObject(replacerDb);
  TzbAbstractServerObject::FreeObject(third);
  TzbAbstractServerObject::FreeObject(second);
  std::unique_ptr<TzbSqlTableProxy> rows(fProxy->TableByName(nullptr, "", "t", "", somReadOnly, true));
  int32_t count = 0;
  for (bool more = rows->First(); more; more = rows->Next()) {
    EXPECT_EQ(rows->FieldC(0)->GetValue(false).AsInteger(), 7);
    ++count;
  }
  // Compared with the runs that succeeded and not with 2 * 20 = 40, because a Prepare that meets
  // the gap runs nothing.
  EXPECT_EQ(count, ran.load());
  EXPECT_TRUE(Stored("p"));
}

}  // namespace
