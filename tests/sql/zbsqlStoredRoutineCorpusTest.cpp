// Stored routines keep their meaning: routines compiled from text, whose
// bodies between them hold every node class a routine can hold, go through
// store, load, store again and load again, and each time give an equal
// tree, the same text and the same record bytes.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/access/zbsqlBasePasswords.h"
#include "tests/sql/zbSQLParseDefinitionCorpus.h"
#include "tests/sql/zbSQLParsePsmCorpus.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlFakePSMDictionary.h"
#include "tests/sql/zbsqlFunctionTestSupport.h"

namespace {

// Routines written out, for what the statement corpora do not reach inside
// a routine: every body form of a function, triggers, and the texts whose
// quoting a reload must keep.
const char* const kRoutines[] = {
    "CREATE PROCEDURE Q1(IN a INTEGER, OUT b VARCHAR(20), INOUT c DOUBLE PRECISION) DESCRIPTION 'it''s' "
    "BEGIN SET b = 'don''t' || ''''; SET c = c * 1.5e2; SET b = U&'it''s \\0041' || U&'!0042' UESCAPE '!'; "
    "LOGMESSAGE('say \"hi\"', N'x''y'); END",
    "CREATE PROCEDURE Q2(s VARCHAR(40)) BEGIN DECLARE t VARCHAR(40); "
    "SET t = TRIM(LEADING FROM s) || TRIM(TRAILING 'x' FROM s) || TRIM(BOTH FROM s) || TRIM(s); "
    "SET t = SUBSTRING(t FROM 2 FOR 3) || UPPER(t); END",
    "CREATE FUNCTION Q3(a INTEGER) RETURNS INTEGER RETURN CASE WHEN a > 0 THEN a WHEN a < 0 THEN -a ELSE 0 END",
    "CREATE FUNCTION Q4(a INTEGER) RETURNS BOOLEAN RETURN a BETWEEN 1 AND 5 OR a IN (7, 9) AND NOT a IS NULL",
    "CREATE FUNCTION Q5() RETURNS INTEGER RETURN SELECT COUNT(*) FROM t WHERE s LIKE 'a%' ESCAPE '!'",
    "CREATE FUNCTION Q6(d DATE) RETURNS INTEGER DETERMINISTIC RETURN EXTRACT(YEAR FROM d) + "
    "CAST(COALESCE(NULLIF(1, 2), 3) AS INTEGER)",
    "CREATE FUNCTION db.Q7(s VARCHAR(10)) RETURNS TABLE READS SQL DATA RETURN SELECT a FROM t WHERE b = s",
    "CREATE TRIGGER Q8 AFTER INSERT ON t REFERENCING NEW AS n BEGIN INSERT INTO log VALUES ('it''s'); END",
    "CREATE TRIGGER Q9 BEFORE UPDATE OF a, b ON t WHEN (a > 1) BEGIN SET NEW.a = OLD.a; END",
    "CREATE PROCEDURE Q10() BEGIN SET i = INTERVAL '1 02:03:04' DAY TO SECOND + INTERVAL -'3' MONTH; "
    "SET g = GUID '{01234567-89AB-CDEF-0123-456789ABCDEF}'; SET b = X'0aff'; "
    "SET d = DATE '2020-01-02' + TIME '10:11:12'; SET ts = TIMESTAMP '2020-01-02 10:11:12'; END",
    "CREATE PROCEDURE Q11() BEGIN DECLARE c CURSOR FOR SELECT a, COUNT(*), SYSTEM_ROW# FROM t JOIN u USING (a) "
    "LEFT JOIN v ON v.a = t.a WHERE a > ALL (SELECT a FROM u) AND b IN (SELECT b FROM u) "
    "AND UNIQUE (SELECT a FROM u) AND a MATCH (SELECT a FROM u) GROUP BY a, b; "
    "SET x = CASE a WHEN 1 THEN 'one' WHEN 2 THEN 'two' ELSE 'many' END; "
    "SET n = CHAR_LENGTH(s) + OCTET_LENGTH(s) + POSITION('a' IN s); "
    "CREATE TABLE t2 (LIKE s.src, z INTEGER); END",
    "CREATE PROCEDURE Q12(w VARCHAR(20)) BEGIN DECLARE c CURSOR FOR SELECT a FROM t "
    "WHERE CONTAINS(ft, STARTS WITH 'dat' AND NOT 'it''s' OR w AND STARTS WITH w || 'x'); END",
    "CREATE FUNCTION Q13() RETURNS INTEGER RETURN SELECT COUNT(*) FROM t WHERE CONTAINS(ft, STARTS WITH 'd')",
};

// A statement of the corpora as the body of a procedure; routines stay as
// they are.
std::string AsRoutine(const std::string& aText, int aIndex) {
  for (const char* prefix : {"CREATE PROCEDURE", "CREATE FUNCTION", "CREATE TRIGGER"})
    if (aText.rfind(prefix, 0) == 0) return aText;
  return "CREATE PROCEDURE W" + std::to_string(aIndex) + "() BEGIN " + aText + "; END";
}

std::vector<std::string> Corpus() {
  std::vector<std::string> texts(std::begin(kRoutines), std::end(kRoutines));
  int index = 0;
  for (const char* text : kPsmRoundTripCorpus) texts.push_back(AsRoutine(text, ++index));
  // A body refuses a definition that carries a key (ENCRYPT WITH): it would
  // be stored in clear with the routine.
  for (const char* text : kDefinitionRoundTripCorpus)
    if (std::string(text).find("ENCRYPT WITH") == std::string::npos) texts.push_back(AsRoutine(text, ++index));
  return texts;
}

using TCompiled = TzbSqlCompiled;

std::string NameOf(const TzbSqlNode& aNode) {
  if (auto* proc = dynamic_cast<const TzbSqlCREATEPROC*>(&aNode)) return proc->FProcName.Str();
  if (auto* func = dynamic_cast<const TzbSqlCREATEFUNC*>(&aNode)) return func->FuncNameStr();
  if (auto* trigger = dynamic_cast<const TzbSqlCREATETRIGGER*>(&aNode)) return trigger->FTriggerName.Str();
  return {};
}

bool SameParms(const TzbSqlCREATEPROC& a, const TzbSqlCREATEPROC& b) {
  if (a.ProcParmCount() != b.ProcParmCount()) return false;
  for (int32_t i = 0; i < a.ProcParmCount(); ++i)
    if (!zbSqlParmDefsEqual(*a.GetParm(i), *b.GetParm(i))) return false;
  return true;
}

// Procedures and triggers do not compare themselves (their Equals raises):
// their names, parameters and bodies do.
bool SameRoutine(const TzbSqlNode& a, const TzbSqlNode& b) {
  if (a.ClassType() != b.ClassType() || NameOf(a) != NameOf(b)) return false;
  if (auto* proc = dynamic_cast<const TzbSqlCREATEPROC*>(&a)) {
    const auto& other = static_cast<const TzbSqlCREATEPROC&>(b);
    return SameParms(*proc, other) && proc->FBlock && other.FBlock && proc->FBlock->Equals(other.FBlock.get()) &&
           other.FBlock->Equals(proc->FBlock.get());
  }
  if (auto* trigger = dynamic_cast<const TzbSqlCREATETRIGGER*>(&a)) {
    const auto& other = static_cast<const TzbSqlCREATETRIGGER&>(b);
    return trigger->FBlock && other.FBlock && trigger->FBlock->Equals(other.FBlock.get()) &&
           (trigger->FTriggerCond == nullptr) == (other.FTriggerCond == nullptr) &&
           (!trigger->FTriggerCond || trigger->FTriggerCond->Equals(other.FTriggerCond.get()));
  }
  return a.Equals(&b) && b.Equals(&a);
}

// The routine's text: a function prints no text of its own, so its body's
// text stands beside it.
std::string TextOf(const TzbSqlNode& aNode) {
  std::string text = aNode.ToString();
  if (auto* func = dynamic_cast<const TzbSqlCREATEFUNC*>(&aNode)) {
    const TzbSqlNode* bodies[] = {func->FBlock.get(), func->FValueExp.get(), func->FSelect.get()};
    for (const TzbSqlNode* body : bodies)
      if (body) text += " | " + body->ToString();
  }
  return text;
}

class StoredRoutineCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    zbFreeServerWideResolverHub();
    fDb = std::make_unique<TzbFakeRoutineDatabase>();
  }
  void TearDown() override {
    fDb.reset();
    zbRestoreServerWideResolverHub();
  }

  TzbFakeRoutineKind KindOf(const TzbSqlNode& aNode) {
    if (dynamic_cast<const TzbSqlCREATEPROC*>(&aNode)) return TzbFakeRoutineKind::Procedure;
    if (dynamic_cast<const TzbSqlCREATEFUNC*>(&aNode)) return TzbFakeRoutineKind::Function;
    return TzbFakeRoutineKind::Trigger;
  }
  // Stores aNode under aName and answers the record the dictionary keeps.
  std::string Store(const TzbSqlNode& aNode, const std::string& aName) {
    TzbStoredProcsResolver& resolver = fDb->Resolver();
    if (auto* proc = dynamic_cast<const TzbSqlCREATEPROC*>(&aNode))
      resolver.StoreProcedure(fDb.get(), aName, "", proc->FSource, *proc);
    else if (auto* func = dynamic_cast<const TzbSqlCREATEFUNC*>(&aNode))
      resolver.StoreGlobalFunction(fDb.get(), aName, "", func->FSource, *func);
    else if (auto* trigger = dynamic_cast<const TzbSqlCREATETRIGGER*>(&aNode))
      fDb->Dictionary.TriggerResolver().StoreTrigger(fDb.get(), aName, trigger->FTargetTable.Str(), "",
                                                     trigger->FSource, *trigger);
    return fDb->Dictionary.Routines(KindOf(aNode)).at(aName).Record;
  }
  // A trigger is loaded as the engine loads one: its record read back.
  std::unique_ptr<TzbSqlNode> Load(const TzbSqlNode& aNode, const std::string& aName) {
    if (KindOf(aNode) != TzbFakeRoutineKind::Trigger)
      return fDb->Resolver().LoadProcedure(fDb.get(), aName, nullptr, false);
    const std::string& record = fDb->Dictionary.Routines(TzbFakeRoutineKind::Trigger).at(aName).Record;
    return zbSqlReadBytes(TzbBytes(record.begin(), record.end()), nullptr);
  }

  std::unique_ptr<TzbFakeRoutineDatabase> fDb;
};

TEST_F(StoredRoutineCorpus, StoreLoadStoreLoadKeepsTreeTextAndBytes) {
  std::set<std::string> classesSeen;
  int index = 0;
  for (const std::string& text : Corpus()) {
    SCOPED_TRACE(text);
    std::unique_ptr<TCompiled> compiled;
    try {
      compiled = std::make_unique<TCompiled>(text);
    } catch (const Exception& e) {
      ADD_FAILURE() << "compile: " << e.what();
      continue;
    }
    const TzbSqlRootNode& original = compiled->Statement();
    const std::string first = "R" + std::to_string(++index);
    const std::string second = first + "B";
    const std::string bytes = Store(original, first);
    std::unique_ptr<TzbSqlNode> loaded = Load(original, first);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(SameRoutine(original, *loaded));
    EXPECT_EQ(TextOf(*loaded), TextOf(original));
    EXPECT_EQ(Store(*loaded, second), bytes);
    std::unique_ptr<TzbSqlNode> again = Load(original, second);
    ASSERT_TRUE(again);
    EXPECT_TRUE(SameRoutine(original, *again));
    EXPECT_TRUE(SameRoutine(*loaded, *again));
    EXPECT_EQ(TextOf(*again), TextOf(original));
    const TzbBytes rewritten = zbSqlNodeBytes(*again);
    EXPECT_EQ(std::string(rewritten.begin(), rewritten.end()), bytes);

    // Every record names its class after its tag, version and length byte.
    for (size_t at = 0; at + 6 <= bytes.size(); ++at) {
      if (static_cast<uint8_t>(bytes[at]) != zbSqlPSMNodeRecord::Tag) continue;
      const size_t length = static_cast<uint8_t>(bytes[at + 5]);
      if (length > 0 && at + 6 + length <= bytes.size()) classesSeen.insert(bytes.substr(at + 6, length));
    }
  }

  // Between them the routines hold every node class that a routine can
  // hold: all registered ones but the batch, the statements that never
  // stand in a body, and the classes the tests register.
  TStringList registered;
  zbSqlNodeClassRegistry().GetRegistered(registered, false);
  const std::set<std::string> kNotInRoutines = {
      "TzbSqlBlock",
      "TzbSqlSetPasswords",
      "TzbSqlAlterSystemPassword",
      "TzbSqlFacParm",  // a parameter has no stored form
  };
  std::vector<std::string> missing;
  for (int i = 0; i < registered.Count(); ++i) {
    const std::string name = registered.Strings(i);
    const bool sqlNode = zbCompareTextAscii(name.substr(0, 6), "TzbSql") == 0;  // TzbsqlCREATEASSEMBLY too
    if (!sqlNode || kNotInRoutines.count(name) || classesSeen.count(name)) continue;
    missing.push_back(name);
  }
  std::string list;
  for (const std::string& name : missing) list += name + " ";
  EXPECT_TRUE(missing.empty()) << "no routine holds: " << list;
}

}  // namespace
