/*
 * Checks how a server database opens a cursor through registered sources, and how a key fields
 * source forwards questions to its owner. Registering appends a container to a list that starts at
 * sdCursorSourceHead; a table name is offered along that list until a source returns a cursor. The
 * control handed back by the registration ends it, through Unregister or by losing its last
 * reference. A source stays alive while its registration holds a reference, which the tests
 * observe through flags set by destructors. The key fields test counts fetches to show that the
 * key is looked up at each forwarded call.
 */
#include "engine/zbsrServerCursorSources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "engine/zbsrServerTableCursor.h"
#include "platform/zbVariant.h"
#include "tests/engine/zbsdServerEngineDouble.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

// Offers a cursor for each of its names, remembering which source made it.
class TNamedSource : public TzbInterfacedObject, public IzbDatabaseCursorSource {
 public:
  // aGone may be null when a test does not care about the lifetime; otherwise the flag must
  // outlive the source, because the destructor writes to it.
  TNamedSource(std::set<std::string> aNames, std::atomic<bool>* aGone) : fNames(std::move(aNames)), fGone(aGone) {}
  ~TNamedSource() override {
    if (fGone) *fGone = true;
  }
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbDatabaseCursorSource>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // Both base classes bring in reference counting, so these overrides send calls made through
  // either of them to the one count in TzbInterfacedObject.
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  TzbAbstractCursor* OpenCursor(TzbAbstractDatabase* aDatabase, const std::string& aTableName) override {
    // Counted before the name is looked at, so a question that is turned down counts too.
    ++Asked;
    // A null answer means the name is not known here, and the walk goes on to the next source.
    if (!fNames.count(aTableName)) return nullptr;
    auto* cursor = zbCreateServerObject<TTestCursor>(aDatabase);
    cursor->IsUnnamed = this == Marked;  // tells the test which source answered
    return cursor;
  }
  int Asked = 0;
  // Shared by all sources and compared only by address; OpenCursor reads it during the open, so it
  // has to be set beforehand.
  static inline TNamedSource* Marked = nullptr;

 private:
  std::set<std::string> fNames;
  std::atomic<bool>* fGone;
};

class CursorSources : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    ASSERT_EQ(OpenPath(fDb, "#sources"), 0u);
  }
  // The caller must keep the returned control: letting it go ends the registration at once.
  TzbIntf<IzbDatabaseCursorSourceControl> Register(TNamedSource* aSource) {
    TzbIntf<IzbDatabaseCursorSourceControl> control;
    EXPECT_EQ(fDb->RegisterCursorSource(aSource, control), 0u);
    EXPECT_TRUE(control);
    return control;
  }
  // The database finds no such table itself and asks its sources.
  uint32_t OpenThroughSources(const std::string& aName, TzbAbstractCursor*& aCursor) {
    return fDb->CursorOpen(aCursor, aName, "", omReadOnly, smShared, 1000, false);
  }
  // Follows the forward links only, so a count of 2 says nothing about sdCursorSourceTail.
  int SourceCount() {
    int count = 0;
    for (auto* c = fDb->sdCursorSourceHead; c; c = c->cscDatabaseNext) ++count;
    return count;
  }

  TzbServerDatabase* fDb = nullptr;
};

TEST_F(CursorSources, TheFirstRegisteredSourceThatKnowsTheNameOpensIt) {
  std::atomic<bool> firstGone{false}, secondGone{false};
  TzbIntf<TNamedSource> first(zbNew<TNamedSource>(std::set<std::string>{"Shared", "OnlyFirst"}, &firstGone));
  TzbIntf<TNamedSource> second(zbNew<TNamedSource>(std::set<std::string>{"Shared", "OnlySecond"}, &secondGone));
  auto firstControl = Register(first.Get());
  auto secondControl = Register(second.Get());
  EXPECT_EQ(SourceCount(), 2);

  // By is the source expected to answer, null when the open has to fail with Result.
  struct Case {
    const char* Name;
    uint32_t Result;
    TNamedSource* By;
  };
  const Case cases[] = {
      {"Shared", 0, first.Get()},
      {"OnlySecond", 0, second.Get()},
      {"OnlyFirst", 0, first.Get()},
      {"Nobody", 10024, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each name is opened twice with a different source marked. "Shared" must give IsUnnamed true
    // while first is marked and false while second is, so a flag stuck at one value cannot pass.
    for (TNamedSource* marked : {first.Get(), second.Get()}) {
      TNamedSource::Marked = marked;
      TzbAbstractCursor* cursor = nullptr;
      EXPECT_EQ(OpenThroughSources(c.Name, cursor), c.Result);
      if (!c.By) {
        EXPECT_EQ(cursor, nullptr);
        continue;
      }
      ASSERT_NE(cursor, nullptr);
      EXPECT_EQ(cursor->Database(), fDb);
      EXPECT_EQ(cursor->IsUnnamed, c.By == marked);
      EXPECT_EQ(cursor->Close(), 0u);
    }
  }
  // The mark is static and would otherwise keep pointing at a source that is about to be
  // destroyed.
  TNamedSource::Marked = nullptr;
  // A registration holds its own reference to the source, so both the controls and the test's
  // references have to go before the flags can turn true.
  firstControl = nullptr;
  secondControl = nullptr;
  first = nullptr;
  second = nullptr;
  EXPECT_TRUE(firstGone && secondGone);
}

TEST_F(CursorSources, TheListIsWalkedFromWhereverItIsAskedAndAnEmptyAnswerKeepsTheResult) {
  TzbIntf<TNamedSource> first(zbNew<TNamedSource>(std::set<std::string>{"A"}, nullptr));
  TzbIntf<TNamedSource> second(zbNew<TNamedSource>(std::set<std::string>{"A", "B"}, nullptr));
  auto firstControl = Register(first.Get());
  auto secondControl = Register(second.Get());
  // A non-null dummy that must not be dereferenced: finding null afterwards proves that the call
  // itself cleared it.
  TzbAbstractCursor* cursor = reinterpret_cast<TzbAbstractCursor*>(1);
  // Preset to an error code. A walk that finds nothing leaves it at 10024, while a source that
  // opens the table turns it into 0.
  uint32_t result = 10024;
  fDb->sdCursorSourceHead->CursorOpen(cursor, "C", result);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(result, 10024u);
  EXPECT_EQ(first->Asked, 1);
  EXPECT_EQ(second->Asked, 1);
  // Asked from the second container on, the first is not consulted.
  fDb->sdCursorSourceTail->CursorOpen(cursor, "A", result);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(result, 0u);
  // The first source knows "A" as well, yet its count stays at 1, because the walk only goes
  // forward from the container it was called on.
  EXPECT_EQ(first->Asked, 1);
  EXPECT_EQ(cursor->Close(), 0u);
}

TEST_F(CursorSources, UnregisteringTwiceAnswersZeroAndChangesNothing) {
  std::atomic<bool> gone[3] = {false, false, false};
  TzbIntf<IzbDatabaseCursorSourceControl> controls[3];
  for (int i = 0; i < 3; ++i) {
    // This reference ends with each pass of the loop, which leaves the registration as the sole
    // owner of the source.
    TzbIntf<TNamedSource> source(zbNew<TNamedSource>(std::set<std::string>{"T"}, &gone[i]));
    controls[i] = Register(source.Get());
  }
  // The middle one leaves: its neighbours close ranks.
  EXPECT_EQ(controls[1]->Unregister(), 0u);
  EXPECT_TRUE(gone[1]);  // the registration held the last reference
  EXPECT_EQ(SourceCount(), 2);
  EXPECT_EQ(controls[1]->Unregister(), 0u);
  EXPECT_EQ(SourceCount(), 2);
  controls[1] = nullptr;  // destroying the control afterwards does no harm
  EXPECT_EQ(SourceCount(), 2);
  // Head and tail leave; the list ends empty.
  EXPECT_EQ(controls[0]->Unregister(), 0u);
  EXPECT_EQ(controls[2]->Unregister(), 0u);
  EXPECT_EQ(fDb->sdCursorSourceHead, nullptr);
  EXPECT_EQ(fDb->sdCursorSourceTail, nullptr);
  // Unregistering has to give the session's lock back, also on the repeated calls that found
  // nothing to remove.
  EXPECT_FALSE(fSession->SimpleLock()->IsHeld());
}

TEST_F(CursorSources, DroppingTheLastReferenceEndsTheRegistration) {
  std::atomic<bool> gone{false};
  {
    TzbIntf<TNamedSource> source(zbNew<TNamedSource>(std::set<std::string>{"T"}, &gone));
    // Declared after source and therefore destroyed before it: the registration ends first, then
    // the test's own reference, and only then is gone set.
    auto control = Register(source.Get());
    EXPECT_EQ(SourceCount(), 1);
  }
  EXPECT_EQ(SourceCount(), 0);
  EXPECT_TRUE(gone);
}

TEST_F(CursorSources, ARegistrationEndsWithItsDatabaseAndItsControlLetsGoWithoutIt) {
  std::atomic<bool> gone{false};
  TzbIntf<TNamedSource> source(zbNew<TNamedSource>(std::set<std::string>{"T"}, &gone));
  auto control = Register(source.Get());
  // With the test's reference dropped, gone can only become true through the database letting go
  // of the registration.
  source = nullptr;
  EXPECT_EQ(fDb->Close(), 0u);
  EXPECT_TRUE(gone);
  // The control outlives the database here, so it has to know that its registration is over and
  // answer 0 without reaching for the closed database.
  EXPECT_EQ(control->Unregister(), 0u);
  control = nullptr;
}

TEST_F(CursorSources, UnregisterWhileAnotherThreadHoldsTheSessionIsRefusedAndKeepsTheRegistration) {
  TzbIntf<TNamedSource> source(zbNew<TNamedSource>(std::set<std::string>{"T"}, nullptr));
  auto control = Register(source.Get());
  // inside tells the test that the lock is really held; release tells the holder to give it up.
  // Without the first, Unregister could run before the lock is taken and succeed.
  std::atomic<bool> inside{false}, release{false};
  std::thread holder([&] {
    uint32_t result = 0;
    fSession->SimpleLock()->Lock();
    inside = true;
    while (!release) std::this_thread::yield();
    fSession->SimpleLock()->Unlock(result);
  });
  while (!inside) std::this_thread::yield();
  // The holder waits for release, which is set only further down, so an Unregister that waited for
  // the lock would hang here instead of answering.
  EXPECT_EQ(control->Unregister(), zbErr::IllegalReentry);
  EXPECT_EQ(SourceCount(), 1);
  // Has to come before join, since the holder spins until it sees the flag.
  release = true;
  holder.join();
  EXPECT_EQ(control->Unregister(), 0u);
  EXPECT_EQ(SourceCount(), 0);
}

TEST(ServerEngineUnit, RegistersTheLocalEngineAsAComponentClass) {
  const TzbRegisterableComponentClass* found = TzbRegisterableComponent::FindRegisteredClass("tzbserverengine");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->MetaClass(), TzbServerEngine::StaticClass());
}

// --- Key fields source ----------------------------------------------------------

// A key with a given number of fields.
class TFakeKey : public TzbInterfacedObject, public IzbFieldsSource {
 public:
  explicit TFakeKey(int32_t aFieldCount) : fFieldCount(aFieldCount) {}
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbFieldsSource>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  bool GetFieldForFilter(int32_t aField, std::string_view, const uint8_t*, uint16_t& aType, uint16_t& aSize,
                         bool& aIsNull, const uint8_t*& aValue, uint16_t& aCodePage) override {
    // Valid fields run from 0 to fFieldCount - 1: with three fields, 2 is answered and 3 is
    // refused with the out parameters untouched.
    if (aField < 0 || aField >= fFieldCount) return false;
    aType = 1;
    // The size carries the field number, so a test can see that the right field was passed
    // through.
    aSize = static_cast<uint16_t>(aField);
    aIsNull = false;
    aValue = nullptr;
    aCodePage = 0;
    return true;
  }
  Variant GetFieldAsVariant(const uint8_t*, int32_t aField) override { return Variant(aField * 10); }
  bool BlobsSupported() override { return false; }
  int32_t GetFieldFromName(const std::string& aFieldName) override { return aFieldName == "K1" ? 1 : -1; }
  int32_t GetFieldCount() override { return fFieldCount; }
  TzbIntf<IzbFieldDescriptor> GetFieldDescriptor(int32_t) override { return nullptr; }
  TzbAbstractCursor* GetCursor() override { return nullptr; }
  int32_t GetFieldsOffset() override { return 4; }

 private:
  int32_t fFieldCount;
};

class TTestTableCursor : public TzbServerTableCursor {
 public:
  explicit TTestTableCursor(TzbAbstractDatabase* aDatabase) : TzbServerTableCursor(aDatabase) {}
  // The key of the index in use.
  TFakeKey* CurrentKey = nullptr;
};

// Reaches the owner's key the way the cursor will offer it.
class TTestKeyFieldsSource : public TzbKeyFieldsSource {
 public:
  using TzbKeyFieldsSource::TzbKeyFieldsSource;
  IzbFieldsSource& kfsKeySource() override {
    ++Fetches;
    // The cast holds only for an owner created as TTestTableCursor, and CurrentKey must be set
    // before any call that needs the key.
    return *static_cast<TTestTableCursor*>(Owner())->CurrentKey;
  }
  int Fetches = 0;
};

TEST_F(CursorSources, AKeyFieldsSourceAnswersItsOwnerAndTheKeyOfTheIndexInUseAtEachCall) {
  auto* owner = zbCreateServerObject<TTestTableCursor>(fDb);
  TzbIntf<TFakeKey> primary(zbNew<TFakeKey>(1));
  TzbIntf<TFakeKey> compound(zbNew<TFakeKey>(3));
  owner->CurrentKey = primary.Get();
  TzbIntf<TTestKeyFieldsSource> source(zbNew<TTestKeyFieldsSource>(owner));
  TzbIntf<IzbFieldsSource> asSource = source.Query<IzbFieldsSource>();
  ASSERT_TRUE(asSource);

  EXPECT_EQ(asSource->GetCursor(), owner);
  EXPECT_EQ(source->Fetches, 0);  // the cursor is the owner's own answer
  EXPECT_EQ(asSource->GetFieldCount(), 1);
  // The same source object must now report three fields instead of one; a key remembered from the
  // first call would still say 1.
  owner->CurrentKey = compound.Get();  // the owner switches index
  EXPECT_EQ(asSource->GetFieldCount(), 3);
  EXPECT_EQ(asSource->GetFieldFromName("K1"), 1);
  EXPECT_EQ(asSource->GetFieldsOffset(), 4);
  EXPECT_FALSE(asSource->BlobsSupported());
  EXPECT_EQ(asSource->GetFieldAsVariant(nullptr, 2).AsInteger(), 20);
  uint16_t type = 0, size = 0, codePage = 0;
  bool isNull = true;
  const uint8_t* value = nullptr;
  EXPECT_TRUE(asSource->GetFieldForFilter(2, "", nullptr, type, size, isNull, value, codePage));
  EXPECT_EQ(size, 2u);
  EXPECT_FALSE(asSource->GetFieldForFilter(3, "", nullptr, type, size, isNull, value, codePage));
  // Eight forwarded calls: GetFieldCount and GetFieldForFilter twice each, and GetFieldFromName,
  // GetFieldsOffset, BlobsSupported and GetFieldAsVariant once each. GetCursor adds nothing.
  EXPECT_EQ(source->Fetches, 8);

  // The plain class reads the owner's index, and the owner has none.
  TzbIntf<TzbKeyFieldsSource> plain(zbNew<TzbKeyFieldsSource>(owner));
  EXPECT_EQ(plain->GetCursor(), owner);
  EXPECT_EQ(zbErrorCodeOf([&] { plain->GetFieldCount(); }), 10764u);
  // The sources answer through the owner, so they are released before it is closed.
  asSource = nullptr;
  source = nullptr;
  plain = nullptr;
  EXPECT_EQ(owner->Close(), 0u);
}

}  // namespace
