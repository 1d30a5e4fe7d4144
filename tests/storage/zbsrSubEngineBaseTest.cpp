/*
 * Covers the registries in which engine classes are found by name, and the check that a dictionary
 * names only registered engines. Registration objects add names when constructed and take them out
 * when destroyed, so the scope of such an object decides what a lookup finds. TTestKind gives the
 * registry tests a list of their own, while the later tests use the library's record, autoinc and
 * stream kinds. The helper TzbTestTableFiles, defined here as well, supplies block accesses for
 * tests that create engines.
 */
#include "storage/zbsrSubEngineBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "platform/zbStringList.h"
#include "storage/zbsrAutoIncEngineBase.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrRecordEngineBase.h"
#include "storage/zbsrStreamEngineBase.h"
#include "tests/storage/zbsrSubEngineBaseTest.h"
#include "tests/zbTestSupport.h"

// Members are destroyed in reverse order, so the accesses go before the files they refer to, and
// the files before their buffer manager. Keep this order.
struct TzbTestTableFiles::TImpl {
  std::unique_ptr<TzbBufferManager> BufMgr{zbNew<TzbBufferManager>("/tmp")};
  std::vector<std::unique_ptr<TzbBaseFile>> Files;
  std::vector<std::unique_ptr<TzbBlockAccess>> Accesses;
};

// File i gets version 100 + i, which lets a test tell from an engine's version which file it was
// read from. fList holds plain pointers into fImpl, so a test may shorten the list without
// destroying an access.
TzbTestTableFiles::TzbTestTableFiles(int aCount) : fImpl(std::make_unique<TImpl>()) {
  for (int i = 0; i < aCount; ++i) {
    const std::string name = "/tmp/zbSubEngineTest" + std::to_string(i) + ".zb";  // never opened
    fImpl->Files.emplace_back(TzbBaseFile::Alloc(true, name, fImpl->BufMgr.get()));
    fImpl->Files.back()->fiZorbeVersion = 100 + i;
    fImpl->Accesses.emplace_back(zbNew<TzbBlockAccess>(fImpl->Files.back().get(), nullptr, "t", 0));
    fList.push_back(fImpl->Accesses.back().get());
  }
}

// Defaulted here because destroying fImpl needs the complete TImpl.
TzbTestTableFiles::~TzbTestTableFiles() = default;

namespace {

// A kind of its own, so that no engine of the library shares its registry.
class TTestKind : public TzbBaseSubEngine {
  ZB_CLASS(TTestKind, TzbBaseSubEngine)
  ZB_SUB_ENGINE_KIND(TTestKind, int, int32_t)

 public:
  // The fixed version 7 lets a test see that the value reaches TableVersion without any file.
  explicit TTestKind(int32_t aID) : TzbBaseSubEngine(aID, 7) {}
  static void CheckDescriptor(int) {}
};

class TEngineA : public TTestKind {
  ZB_CLASS(TEngineA, TTestKind)

 public:
  using TTestKind::TTestKind;
  static inline int Checked = 0;
  // Hides the empty check of TTestKind and keeps the value, which shows that a call through the
  // registry entry reaches the registered class's own function. TEngineB has none and falls back
  // on the empty one.
  static void CheckDescriptor(int aValue) { Checked = aValue; }
};

class TEngineB : public TTestKind {
  ZB_CLASS(TEngineB, TTestKind)

 public:
  using TTestKind::TTestKind;
};

TEST(SubEngineRegistry, FindsByNameWithoutRegardToCaseAndCreatesTheClass) {
  TzbSubEngineRegistration<TEngineA> a({"zb1xDefault", "Static"});
  TzbSubEngineRegistration<TEngineB> b({"Variable"});
  for (const char* name : {"ZB1XDEFAULT", "static", "zb1xDefault"})
    EXPECT_EQ(TEngineA::StaticClass(), TTestKind::FindEngineClass(name)->MetaClass()) << name;
  EXPECT_EQ(TEngineB::StaticClass(), TTestKind::FindEngineClass("VARIABLE")->MetaClass());
  // An unknown name gives null here; turning that into an error is left to the caller.
  EXPECT_EQ(nullptr, TTestKind::FindEngineClass("Smart"));

  std::unique_ptr<TTestKind> engine = TTestKind::FindEngineClass("static")->Create(42);
  EXPECT_EQ(TEngineA::StaticClass(), engine->ClassType());
  EXPECT_EQ(42, engine->ID());
  EXPECT_EQ(7, engine->TableVersion());
  TTestKind::FindEngineClass("Static")->CheckDescriptor(5);
  EXPECT_EQ(5, TEngineA::Checked);
}

TEST(SubEngineRegistry, RefusesANameTakenInTheKind) {
  TzbSubEngineRegistration<TEngineA> a({"Static"});
  // The name differs from the taken one only in case, which is enough for a clash, and the first
  // owner keeps it.
  EXPECT_THROW(TzbBaseSubEngine::Register<TEngineB>("STATIC"), EStringListError);
  EXPECT_EQ(TEngineA::StaticClass(), TTestKind::FindEngineClass("Static")->MetaClass());
  // A registration that fails part-way leaves none of its names behind.
  EXPECT_THROW((TzbSubEngineRegistration<TEngineB>({"Other", "static"})), EStringListError);
  // An object whose constructor throws never runs its destructor, so "Other", added before
  // "static" clashed, must have been taken out by the constructor itself.
  EXPECT_EQ(nullptr, TTestKind::FindEngineClass("Other"));
}

TEST(SubEngineRegistry, UnregisterRemovesEveryNameAndTheLastNameFreesTheList) {
  {
    TzbSubEngineRegistration<TEngineB> b({"Variable"});
    {
      // Ends before the outer registration does, so the checks after this scope see a list that
      // still holds "Variable".
      TzbSubEngineRegistration<TEngineA> a({"zb1xDefault", "Static"});
      EXPECT_TRUE(TTestKind::GetList()->Assigned());
    }
    EXPECT_EQ(nullptr, TTestKind::FindEngineClass("zb1xDefault"));
    EXPECT_EQ(nullptr, TTestKind::FindEngineClass("Static"));
    EXPECT_NE(nullptr, TTestKind::FindEngineClass("Variable"));
  }
  EXPECT_FALSE(TTestKind::GetList()->Assigned());
  // A lookup must also work when the list is gone, and then finds nothing.
  EXPECT_EQ(nullptr, TTestKind::FindEngineClass("Variable"));
}

TEST(SubEngineRegistry, TheRootHasNoRegistryOfItsOwn) {
  EXPECT_THROW(TzbBaseSubEngine::GetList(), EAssertionFailed);
}

// Gives the place of a kind in the check order, or SIZE_MAX if it has not joined.
size_t KindPosition(const TMetaClass* aKind) {
  const std::vector<TzbSubEngineKind> kinds = zbSubEngineKinds();
  const auto it =
      std::find_if(kinds.begin(), kinds.end(), [&](const TzbSubEngineKind& k) { return k.KindClass == aKind; });
  return it == kinds.end() ? SIZE_MAX : static_cast<size_t>(it - kinds.begin());
}

TEST(SubEngineKinds, KeepTheirCheckOrderWhateverOrderTheyJoinIn) {
  const size_t stream = KindPosition(TzbBaseStreamEngine::StaticClass());
  const size_t autoInc = KindPosition(TzbBaseAutoIncEngine::StaticClass());
  const size_t record = KindPosition(TzbBaseRecordEngine::StaticClass());
  // One check covers all three: if the record kind has a real position, the comparisons below fail
  // for any other kind that is missing, as SIZE_MAX is less than nothing.
  ASSERT_NE(SIZE_MAX, record);
  EXPECT_LT(stream, autoInc);
  EXPECT_LT(autoInc, record);
  {
    // Joins last but checks before the record kind.
    TzbSubEngineKindRegistration early({TTestKind::StaticClass(), skrAutoInc, nullptr});
    // Joining with skrAutoInc puts the test kind behind the autoinc kind already there, but still
    // ahead of the record kind.
    const size_t test = KindPosition(TTestKind::StaticClass());
    EXPECT_GT(test, KindPosition(TzbBaseAutoIncEngine::StaticClass()));
    EXPECT_LT(test, KindPosition(TzbBaseRecordEngine::StaticClass()));
  }
  EXPECT_EQ(SIZE_MAX, KindPosition(TTestKind::StaticClass()));
}

// The counter functions are stubs, as the test only looks at which class is created and with what
// data.
class TTestAutoIncEngine : public TzbBaseAutoIncEngine {
  ZB_CLASS(TTestAutoIncEngine, TzbBaseAutoIncEngine)

 public:
  using TzbBaseAutoIncEngine::TzbBaseAutoIncEngine;
  uint32_t NextAutoIncValue(TzbBaseTransaction*) override { return 0; }
  uint32_t ReadAutoIncValue(TzbBaseTransaction*) override { return 0; }
  void SetAutoIncValue(TzbBaseTransaction*, uint32_t) override {}
};

TEST(AutoIncEngineBase, IsMadeOnlyForATableWithACounter) {
  TzbSubEngineRegistration<TTestAutoIncEngine> counters{"TestCounter"};
  TzbTestTableFiles files(2);
  TzbBlockAccessList& list = files.List();
  auto dict = std::make_unique<TzbDataDictionary>();
  dict->FilesDescriptor()->AddFile("Ext", zbbs4k, "");
  ASSERT_EQ(nullptr, dict->AutoIncDescriptor());
  EXPECT_EQ(nullptr, TzbBaseAutoIncEngine::CreateEngine(*dict, list, nullptr));

  TzbBaseAutoIncDescriptor* descriptor = dict->AddAutoIncDescriptor();
  // Written in capitals on purpose: the engine is registered as "TestCounter" and must be found
  // all the same.
  descriptor->SetAutoIncEngine("TESTCOUNTER");
  descriptor->SetFileNumber(1);
  std::unique_ptr<TzbBaseAutoIncEngine> engine = TzbBaseAutoIncEngine::CreateEngine(*dict, list, nullptr);
  ASSERT_EQ(TTestAutoIncEngine::StaticClass(), engine->ClassType());
  EXPECT_EQ(list[1], engine->DataFile());
  EXPECT_EQ(descriptor->ID(), engine->ID());
  // The counter is kept in file 1, but the version is that of file 0.
  EXPECT_EQ(100, engine->TableVersion());

  list.pop_back();
  EXPECT_EQ(9999u, zbErrorCodeOf([&] { TzbBaseAutoIncEngine::CreateEngine(*dict, list, nullptr); }));
  // File 1 is still missing from the list, so this message also shows that the name is looked up
  // before the file.
  descriptor->SetAutoIncEngine("Gone");
  const std::string message = zbMessageOf([&] { TzbBaseAutoIncEngine::CreateEngine(*dict, list, nullptr); });
  EXPECT_TRUE(zbContains(message, "Unknown autoinc engine: \"Gone\"")) << message;
}

class CheckValidAll : public ::testing::Test {
 protected:
  // Checked is static and would otherwise carry over the tables of an earlier test. The tree built
  // here is the dictionary with "Nested" and "Second" below it, and "Inner" below "Nested".
  void SetUp() override {
    TCheckedRecordEngine::Checked.clear();
    dict->RecordDescriptor()->SetRecordEngine("TestRecords");
    nested = dict->TablesDescriptor()->AddTable("Nested");
    inner = nested->TablesDescriptor()->AddTable("Inner");
    second = dict->TablesDescriptor()->AddTable("Second");
    for (TzbBaseTableDescriptor* t : {nested, inner, second}) {
      if (!t->RecordDescriptor()) t->AddRecordDescriptor();
      t->RecordDescriptor()->SetRecordEngine("TestRecords");
    }
  }

  // Returns the message of the expected exception class E. An exception of another class is not
  // caught and fails the test, which matters because the error code is the same for the three
  // kinds tested.
  template <class E>
  std::string FailureOf() {
    try {
      TzbBaseSubEngine::CheckValidAll(*dict);
    } catch (const E& e) {
      EXPECT_EQ(zbErr::UnsupportedSubEngine, e.GetErrorCode());
      return e.Message();
    }
    ADD_FAILURE() << "no exception of the kind";
    return {};
  }

  // Declared before dict, so the engine name is registered before the dictionary exists and until
  // after it is destroyed.
  TzbSubEngineRegistration<TCheckedRecordEngine> registration{"TestRecords"};
  std::unique_ptr<TzbDataDictionary> dict = std::make_unique<TzbDataDictionary>();
  TzbBaseTableDescriptor* nested = nullptr;
  TzbBaseTableDescriptor* inner = nullptr;
  TzbBaseTableDescriptor* second = nullptr;
};

TEST_F(CheckValidAll, ChecksEveryTableDepthFirstWithTheTableDescriptor) {
  TzbBaseSubEngine::CheckValidAll(*dict);
  // "Inner" comes before "Second": a table's own nested tables are visited before its next
  // sibling.
  const std::vector<TzbBaseTableDescriptor*> expected{dict.get(), nested, inner, second};
  EXPECT_EQ(expected, TCheckedRecordEngine::Checked);
}

TEST_F(CheckValidAll, NamesTheKindAndTheEngineThatIsNotRegistered) {
  inner->RecordDescriptor()->SetRecordEngine("NoSuchEngine");
  EXPECT_TRUE(zbContains(FailureOf<EzbBaseRecordEngineException>(), "Unknown Record engine: \"NoSuchEngine\""));

  // The unknown record engine set above is still in this table, so getting the autoinc message
  // shows that the counter is checked first.
  inner->AddAutoIncDescriptor()->SetAutoIncEngine("Counter9");
  EXPECT_TRUE(zbContains(FailureOf<EzbBaseAutoIncEngineException>(), "Unknown autoinc engine: \"Counter9\""));

  // The stream kind checks first, and only the dictionary has a stream descriptor.
  dict->StreamDescriptor()->SetStreamEngine("Streams2");
  EXPECT_TRUE(zbContains(FailureOf<EzbStreamEngineException>(), "Unknown stream engine: \"Streams2\""));
}

TEST_F(CheckValidAll, TablesWithoutRecordOrCounterPass) {
  dict->RemoveRecordDescriptor();
  ASSERT_EQ(nullptr, dict->AutoIncDescriptor());
  TzbBaseSubEngine::CheckValidAll(*dict);
  // Only the dictionary itself drops out; its nested tables are still visited and checked.
  const std::vector<TzbBaseTableDescriptor*> expected{nested, inner, second};
  EXPECT_EQ(expected, TCheckedRecordEngine::Checked);
}

}  // namespace
