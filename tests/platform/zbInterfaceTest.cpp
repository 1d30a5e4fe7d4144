/*
 * Checks how GUID texts are parsed and printed, the COM result codes and the counting reference
 * TzbIntf. GUID parsing is covered at compile time by static_assert and at run time by the Guid
 * tests. For the references, TCounted implements two interfaces and exposes its count, so a test
 * can hand its address to a TzbIntf and read after each step how many counts are held. Its
 * _Release only counts down and deletes nothing, which is why the objects can live on the stack.
 */
#include <gtest/gtest.h>

#include "platform/zbInterface.h"
#include "platform/zbRtl.h"

namespace {

constexpr TGUID kMonitorGuid{"{7137B921-9BBE-4943-90D7-69FE38DF7994}"};
// Parsing has to work in a constant expression. The first three groups become numbers, while the
// last two are bytes in text order, so "90D7" gives D4[0] = 0x90 and D4[1] = 0xD7.
static_assert(kMonitorGuid.D1 == 0x7137B921 && kMonitorGuid.D2 == 0x9BBE && kMonitorGuid.D3 == 0x4943);
static_assert(kMonitorGuid.D4[0] == 0x90 && kMonitorGuid.D4[1] == 0xD7 && kMonitorGuid.D4[7] == 0x94);
static_assert(kMonitorGuid == TGUID{"{7137b921-9bbe-4943-90d7-69fe38df7994}"});
// Only the last digit differs, 94 against 95, so equality has to look as far as D4[7].
static_assert(!(kMonitorGuid == TGUID{"{7137B921-9BBE-4943-90D7-69FE38DF7995}"}));

TEST(Guid, TextRoundTripIsUpperCaseAndBraced) {
  EXPECT_EQ(kMonitorGuid.ToString(), "{7137B921-9BBE-4943-90D7-69FE38DF7994}");
  EXPECT_EQ(TGUID("{b653b08d-95b4-4219-9929-4b51944226f9}").ToString(),
            "{B653B08D-95B4-4219-9929-4B51944226F9}");
  EXPECT_EQ(TGUID().ToString(), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(IInterface::IID.ToString(), "{00000000-0000-0000-C000-000000000046}");
}

TEST(Guid, MalformedTextRaisesConvertError) {
  const char* bad[] = {
      "",
      "7137B921-9BBE-4943-90D7-69FE38DF7994",      // no braces
      "{7137B921-9BBE-4943-90D7-69FE38DF799}",     // short
      "{7137B921-9BBE-4943-90D7-69FE38DF79944}",   // long
      "{7137B921-9BBE-4943-90D7-69FE38DF799G}",    // not hex
      "{7137B921+9BBE-4943-90D7-69FE38DF7994}",    // separator
      "{7137B9219-BBE-4943-90D7-69FE38DF7994}",    // dash moved
      "(7137B921-9BBE-4943-90D7-69FE38DF7994)",
  };
  // The text is a run-time value here, so a parse error arrives as an exception. In a constexpr
  // initialiser such as kMonitorGuid's it would stop the compilation instead.
  for (const char* text : bad) EXPECT_THROW(TGUID{text}, EConvertError) << text;
}

TEST(Guid, ResultCodes) {
  EXPECT_EQ(static_cast<uint32_t>(E_NOINTERFACE), 0x80004002u);
  EXPECT_EQ(static_cast<uint32_t>(E_NOTIMPL), 0x80004001u);
  EXPECT_EQ(S_OK, 0);
}

// Virtual inheritance gives a class with several interfaces a single IInterface part, so
// converting it to IInterface stays unambiguous.
class IzbFirst : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{11111111-0000-0000-0000-000000000001}"};
  virtual int First() = 0;
};

class IzbSecond : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{11111111-0000-0000-0000-000000000002}"};
  virtual int Second() = 0;
};

class IzbUnanswered : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{11111111-0000-0000-0000-000000000003}"};
};

// Counts without dying, so that every count can be observed.
class TCounted final : public IzbFirst, public IzbSecond {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    // The type list decides which IIDs are answered. Any other IID ends in a null pointer and
    // E_NOINTERFACE.
    if (zbQueryInterfaces<IInterface, IzbFirst, IzbSecond>(this, aIID, aObj)) return S_OK;
    *aObj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return ++Count; }
  int32_t _Release() override { return --Count; }
  int First() override { return 1; }
  int Second() override { return 2; }
  int32_t Count = 0;
};

TEST(Intf, CopyTakesMoveTransfersDestructionDrops) {
  TCounted obj;
  {
    TzbIntf<IzbFirst> a(&obj);
    EXPECT_EQ(obj.Count, 1);
    TzbIntf<IzbFirst> b = a;
    EXPECT_EQ(obj.Count, 2);
    // The move hands b's count over to c, so the total stays at 2 and b ends up empty.
    TzbIntf<IzbFirst> c = std::move(b);
    EXPECT_EQ(obj.Count, 2);
    EXPECT_FALSE(b);
    TzbIntf<IInterface> up = c;  // widening copy
    EXPECT_EQ(obj.Count, 3);
    c = c;  // self-assignment keeps the count
    EXPECT_EQ(obj.Count, 3);
    c = nullptr;
    EXPECT_EQ(obj.Count, 2);
    EXPECT_TRUE(c == nullptr);
    EXPECT_EQ(a->First(), 1);
  }
  // Only a and up still held a count at the closing brace, which takes the total from 2 to 0.
  EXPECT_EQ(obj.Count, 0);
}

TEST(Intf, AttachAdoptsDetachGivesUp) {
  TCounted obj;
  // This makes by hand the one count that Attach takes over. Attach adds none itself, so the count
  // is still 1 afterwards.
  obj._AddRef();
  IzbFirst* raw;
  {
    auto ref = TzbIntf<IzbFirst>::Attach(&obj);
    EXPECT_EQ(obj.Count, 1);
    // Detach empties ref without releasing, so the destructor drops nothing and the count now
    // belongs to raw.
    raw = ref.Detach();
  }
  EXPECT_EQ(obj.Count, 1);
  raw->_Release();
  EXPECT_EQ(obj.Count, 0);
}

TEST(Intf, QueryAnswersDeclaredInterfacesOnly) {
  TCounted obj;
  TzbIntf<IzbFirst> first(&obj);
  TzbIntf<IzbSecond> second = first.Query<IzbSecond>();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Second(), 2);  // the pointer is adjusted to the right base
  EXPECT_EQ(obj.Count, 2);

  EXPECT_FALSE(first.Query<IzbUnanswered>());
  EXPECT_EQ(obj.Count, 2);

  TzbIntf<IzbFirst> viaSupports;
  EXPECT_TRUE(Supports(second.Get(), viaSupports));
  EXPECT_EQ(viaSupports, first);
  TzbIntf<IzbUnanswered> none;
  EXPECT_FALSE(Supports(&obj, none));
  EXPECT_FALSE(Supports(nullptr, viaSupports));
  EXPECT_FALSE(viaSupports);  // a failed query clears the reference
  // Only first and second are left. viaSupports gave its count back when the failed query cleared
  // it.
  EXPECT_EQ(obj.Count, 2);

  // Starts as non-null, so that a null afterwards must have been written by QueryInterface.
  void* out = &obj;
  EXPECT_EQ(obj.QueryInterface(IzbUnanswered::IID, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
