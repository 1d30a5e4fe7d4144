#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/dictionary/zbsdStreamTestSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllCollation.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"

namespace {

using zbDictionaryTest::SaveItem;
using zbDictionaryTest::LoadItem;

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEnglishUS = 0x0409;
constexpr uint32_t kGerman = 0x0407;
constexpr uint32_t kRussian = 0x0419;
constexpr uint32_t kJapanese = 0x0411;
constexpr uint32_t kHindi = 0x0439;

template <class E = EzbBaseException>
uint32_t CodeOf(const std::function<void()>& aAction, std::string* aMessage = nullptr) {
  try {
    aAction();
  } catch (const E& e) {
    if (aMessage) *aMessage = e.Message();
    return e.GetErrorCode();
  }
  ADD_FAILURE() << "no exception";
  return 0;
}


// A locale section after a current item header (ID 0, no name), written
// value by value.
Bytes Section(const std::function<void(TzbWriter&)>& aBody) {
  TzbBytesStream s;
  {
    TzbWriter w(s);
    w.WriteInteger(3);
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(0);
    w.WriteString("");
    aBody(w);
  }
  return s.Bytes();
}

void Options(TzbWriter& w, int32_t aLocale, int32_t aCodePage) {
  w.WriteInteger(aLocale);
  for (int i = 0; i < 5; ++i) w.WriteBoolean(false);
  w.WriteInteger(aCodePage);
}

class TSwitchScope {
 public:
  TSwitchScope() { zbSetDisable30900LocaleFixes(true); }
  ~TSwitchScope() { zbSetDisable30900LocaleFixes(false); }
};

// ---------------------------------------------------------------------------
// The descriptor on its own

TEST(LocaleDescriptor, StartsWithTheConcreteSystemDefaultLocale) {
  auto ld = std::make_unique<TzbLocaleDescriptor>(nullptr);
  EXPECT_EQ(ld->Locale(), zbGetSystemDefaultLocale());
  EXPECT_EQ(ld->Locale(), kEnglishUS);
  EXPECT_EQ(ld->GetFlags(), 0u);
  EXPECT_EQ(ld->OverrideStorageCodepage(), 0);

  ASSERT_TRUE(zbSetSystemDefaultLocale(kGerman));
  ld->SetLocale(zbLocaleSystemDefault);
  EXPECT_EQ(ld->Locale(), kGerman);
  EXPECT_FALSE(zbSetSystemDefaultLocale(0x12345));
  EXPECT_EQ(zbGetSystemDefaultLocale(), kGerman);
  ASSERT_TRUE(zbSetSystemDefaultLocale(kEnglishUS));

  // A language alone stands for its main region; the thread's locale is the
  // user default.
  ld->SetLocale(0x0007);
  EXPECT_EQ(ld->Locale(), kGerman);
  ld->SetLocale(zbLocaleUserDefault);
  EXPECT_EQ(ld->Locale(), zbGetThreadLocale());
}

TEST(LocaleDescriptor, CodePagesComeFromTheLocaleUnlessOverridden) {
  auto ld = std::make_unique<TzbLocaleDescriptor>(nullptr);
  struct TCase {
    uint32_t Locale;
    uint16_t CodePage;
  };
  for (const TCase& c : {TCase{kEnglishUS, 1252}, TCase{kRussian, 1251}, TCase{kJapanese, 932},
                         TCase{0x0405, 1250}, TCase{kHindi, 0}, TCase{0, 0}}) {
    SCOPED_TRACE(c.Locale);
    ld->SetLocale(c.Locale);
    EXPECT_EQ(ld->GetCompareCodepage(), c.CodePage);
    EXPECT_EQ(ld->GetStorageCodepage(), c.CodePage);
  }
  ld->SetOverrideStorageCodepage(65001);
  EXPECT_EQ(ld->GetCompareCodepage(), 0);
  EXPECT_EQ(ld->GetStorageCodepage(), 65001);

  // An identifier nothing knows has no code page to tell.
  ld->SetLocale(0x7C7C);
  std::string message;
  EXPECT_EQ(CodeOf<EzbLocaleDescriptorException>([&] { ld->GetCompareCodepage(); }, &message), 10043u);
  EXPECT_NE(message.find("Locale not supported/installed: 31868"), std::string::npos);
  EXPECT_EQ(ld->GetStorageCodepage(), 65001);
}

TEST(LocaleDescriptor, FlagsSetTheFiveOptionsAndRefuseWhatCannotBeHonoured) {
  auto ld = std::make_unique<TzbLocaleDescriptor>(nullptr);
  ld->SetFlags(0x10002);
  EXPECT_TRUE(ld->IgnoreKanaType());
  EXPECT_TRUE(ld->IgnoreNonSpace());
  EXPECT_FALSE(ld->IgnoreSymbols());
  EXPECT_FALSE(ld->IgnoreWidth());
  EXPECT_FALSE(ld->UseStringSort());
  EXPECT_EQ(ld->GetFlags(), 0x10002u);

  const uint32_t all = NORM_IGNOREKANATYPE | NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS |
                       NORM_IGNOREWIDTH | SORT_STRINGSORT;
  ld->SetFlags(all | NORM_IGNORECASE);  // case is honoured elsewhere, not kept here
  EXPECT_EQ(ld->GetFlags(), all);

  for (uint32_t refused : {0x8u, 0x08000000u, 0x40000000u}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(CodeOf<EzbLocaleDescriptorException>([&] { ld->SetFlags(refused | NORM_IGNORESYMBOLS); }),
              12289u);
    EXPECT_EQ(ld->GetFlags(), all);
  }
}

TEST(LocaleDescriptor, CheckValidRefusesWhatIsNotInstalled) {
  auto ld = std::make_unique<TzbLocaleDescriptor>(nullptr);
  ld->CheckValid(false);
  std::string message;
  ld->SetLocale(0x7C7C);
  EXPECT_EQ(CodeOf([&] { ld->CheckValid(true); }, &message), 10043u);
  EXPECT_NE(message.find("Locale not supported/installed: 31868"), std::string::npos);
  EXPECT_EQ(ld->NLSVersionInfoBuild(), nullptr);

  ld->SetLocale(kGerman);
  ld->SetOverrideStorageCodepage(12345);
  EXPECT_EQ(CodeOf([&] { ld->CheckValid(false); }, &message), 10043u);
  EXPECT_NE(message.find("Invalid codepage: 12345"), std::string::npos);
  ld->SetOverrideStorageCodepage(1250);
  ld->CheckValid(false);
}

TEST(LocaleDescriptor, BuildVersionIsRecordedAndCompared) {
  auto ld = std::make_unique<TzbLocaleDescriptor>(nullptr);
  ld->SetLocale(kGerman);
  EXPECT_TRUE(ld->GetCurrentLocaleVersionEqualToBuildVersion());  // nothing recorded
  ld->CheckValid(false);
  EXPECT_EQ(ld->NLSVersionInfoBuild(), nullptr);
  ld->CheckValid(true);
  ASSERT_NE(ld->NLSVersionInfoBuild(), nullptr);
  TzbNLSVersionInfo expected;
  zbGetNLSVersion(kGerman, expected);
  EXPECT_EQ(std::memcmp(ld->NLSVersionInfoBuild(), &expected, sizeof expected), 0);
  EXPECT_NE(ld->NLSVersionInfoBuild()->dwNLSVersion, 0u);
  EXPECT_TRUE(ld->GetCurrentLocaleVersionEqualToBuildVersion());

  // The current version follows a change of locale.
  ld->SetLocale(kJapanese);
  ld->CheckValid(true);
  EXPECT_EQ(ld->NLSVersionInfoBuild()->dwEffectiveId, kJapanese);
  EXPECT_TRUE(ld->GetCurrentLocaleVersionEqualToBuildVersion());

  ld->SetLocale(0);
  ld->CheckValid(true);
  EXPECT_EQ(ld->NLSVersionInfoBuild(), nullptr);
  EXPECT_TRUE(ld->GetCurrentLocaleVersionEqualToBuildVersion());

  ld->SetLocale(kGerman);
  ld->CheckValid(true);
  {
    TSwitchScope fixesOff;
    ld->CheckValid(true);
  }
  EXPECT_EQ(ld->NLSVersionInfoBuild(), nullptr);
}

TEST(LocaleDescriptor, ATableBuiltUnderAnotherCollationIsNoticed) {
  // What a table built elsewhere carries: other version numbers and a GUID.
  const Bytes foreign = Section([](TzbWriter& w) {
    w.WriteInteger(2);
    Options(w, kGerman, 0);
    w.WriteBoolean(true);
    w.WriteInteger(0x00060305);
    w.WriteInteger(0x00060305);
    w.WriteInteger(static_cast<int32_t>(kGerman));
    w.WriteGuid(TGUID("{00000001-57EE-1E5C-00B4-D0000BB1E11E}"));
  });
  auto ld = std::make_unique<TzbLocaleDescriptor>(nullptr);
  LoadItem(*ld, foreign);
  ASSERT_NE(ld->NLSVersionInfoBuild(), nullptr);
  EXPECT_EQ(ld->NLSVersionInfoBuild()->dwNLSVersion, 0x00060305u);
  EXPECT_EQ(ld->NLSVersionInfoBuild()->guidCustomVersion[3], 0x00);
  EXPECT_EQ(ld->NLSVersionInfoBuild()->guidCustomVersion[0], 0x01);

  // The first questions come from several threads at once: one record wins.
  std::vector<std::thread> threads;
  std::vector<char> answers(4, 1);
  for (size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&, i] { answers[i] = ld->GetCurrentLocaleVersionEqualToBuildVersion(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answers, std::vector<char>(4, 0));

  // Only the GUID differs from the collation here.
  TzbNLSVersionInfo here;
  zbGetNLSVersion(kGerman, here);
  const Bytes guidOnly = Section([&](TzbWriter& w) {
    w.WriteInteger(2);
    Options(w, kGerman, 0);
    w.WriteBoolean(true);
    w.WriteInteger(static_cast<int32_t>(here.dwNLSVersion));
    w.WriteInteger(static_cast<int32_t>(here.dwDefinedVersion));
    w.WriteInteger(static_cast<int32_t>(here.dwEffectiveId));
    w.WriteGuid(TGUID("{00000000-0000-0000-0000-000000000001}"));
  });
  auto other = std::make_unique<TzbLocaleDescriptor>(nullptr);
  LoadItem(*other, guidOnly);
  EXPECT_FALSE(other->GetCurrentLocaleVersionEqualToBuildVersion());
}

TEST(LocaleDescriptor, SectionFormFollowsThePeerVersion) {
  auto ld = std::make_unique<TzbLocaleDescriptor>(nullptr);
  ld->SetLocale(kRussian);
  ld->SetFlags(NORM_IGNOREWIDTH | SORT_STRINGSORT);
  ld->SetOverrideStorageCodepage(65001);
  ld->CheckValid(true);

  const Bytes plain = SaveItem(*ld, 30899);
  const Bytes withNls = SaveItem(*ld, 30900);
  // Version 2 adds the Boolean, three integers and the 16-byte GUID value.
  EXPECT_GT(withNls.size(), plain.size() + 16);
  EXPECT_EQ(withNls.size() - plain.size(), SaveItem(*ld, zbVersionNumber).size() - plain.size());
  {
    TSwitchScope fixesOff;
    EXPECT_EQ(SaveItem(*ld, zbVersionNumber), plain);
  }
  EXPECT_EQ(CodeOf<EzbLocaleDescriptorException>([&] { SaveItem(*ld, 19999); }), 12039u);

  for (const Bytes* bytes : {&plain, &withNls}) {
    auto copy = std::make_unique<TzbLocaleDescriptor>(nullptr);
    copy->SetLocale(0);
    LoadItem(*copy, *bytes);
    EXPECT_TRUE(copy->IsEqual(ld.get()));
    EXPECT_EQ(copy->Locale(), kRussian);
    EXPECT_EQ(copy->GetFlags(), NORM_IGNOREWIDTH | SORT_STRINGSORT);
    EXPECT_EQ(copy->OverrideStorageCodepage(), 65001);
    EXPECT_EQ(copy->Version(), bytes == &plain ? 1 : 2);
    EXPECT_EQ(copy->NLSVersionInfoBuild() != nullptr, bytes == &withNls);
  }

  // Reading a version-1 section drops a recorded build version.
  auto copy = std::make_unique<TzbLocaleDescriptor>(nullptr);
  LoadItem(*copy, withNls);
  ASSERT_NE(copy->NLSVersionInfoBuild(), nullptr);
  EXPECT_EQ(std::memcmp(copy->NLSVersionInfoBuild(), ld->NLSVersionInfoBuild(), sizeof(TzbNLSVersionInfo)), 0);
  LoadItem(*copy, plain);
  EXPECT_EQ(copy->NLSVersionInfoBuild(), nullptr);
}

TEST(LocaleDescriptor, BadSectionsAreRefused) {
  struct TCase {
    const char* What;
    Bytes Stream;
    uint32_t Code;
  };
  const std::vector<TCase> cases = {
      {"version 0", Section([](TzbWriter& w) { w.WriteInteger(0); Options(w, kGerman, 0); }), 15498},
      {"version 3", Section([](TzbWriter& w) { w.WriteInteger(3); Options(w, kGerman, 0); }), 15498},
      {"code page", Section([](TzbWriter& w) { w.WriteInteger(1); Options(w, kGerman, 70000); }), 15498},
      {"negative code page", Section([](TzbWriter& w) { w.WriteInteger(1); Options(w, kGerman, -1); }),
       15498},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto ld = std::make_unique<TzbLocaleDescriptor>(nullptr);
    EXPECT_EQ(CodeOf<EzbLocaleDescriptorException>([&] { LoadItem(*ld, c.Stream); }), c.Code);
  }
  // A section cut short inside the build record, and a GUID of another kind.
  auto ld = std::make_unique<TzbLocaleDescriptor>(nullptr);
  const Bytes cut = Section([](TzbWriter& w) {
    w.WriteInteger(2);
    Options(w, kGerman, 0);
    w.WriteBoolean(true);
    w.WriteInteger(1);
  });
  EXPECT_THROW(LoadItem(*ld, cut), Exception);
  const Bytes wrongKind = Section([](TzbWriter& w) {
    w.WriteInteger(2);
    Options(w, kGerman, 0);
    w.WriteBoolean(true);
    w.WriteInteger(1);
    w.WriteInteger(1);
    w.WriteInteger(1);
    w.WriteString("0123456789abcdef");
  });
  EXPECT_THROW(LoadItem(*ld, wrongKind), Exception);
}

TEST(LocaleDescriptor, EqualityIgnoresTheStringLiteralMarkAndTheVersions) {
  auto a = std::make_unique<TzbLocaleDescriptor>(nullptr);
  auto b = std::make_unique<TzbLocaleDescriptor>(nullptr);
  a->SetIsDefaultStringLiteralLocale(true);
  a->CheckValid(true);
  EXPECT_TRUE(a->IsEqual(b.get()));
  const std::vector<std::function<void(TzbLocaleDescriptor&)>> changes = {
      [](TzbLocaleDescriptor& d) { d.SetLocale(kGerman); },
      [](TzbLocaleDescriptor& d) { d.SetIgnoreKanaType(true); },
      [](TzbLocaleDescriptor& d) { d.SetIgnoreNonSpace(true); },
      [](TzbLocaleDescriptor& d) { d.SetIgnoreSymbols(true); },
      [](TzbLocaleDescriptor& d) { d.SetIgnoreWidth(true); },
      [](TzbLocaleDescriptor& d) { d.SetUseStringSort(true); },
      [](TzbLocaleDescriptor& d) { d.SetOverrideStorageCodepage(1250); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    auto c = std::make_unique<TzbLocaleDescriptor>(nullptr);
    changes[i](*c);
    EXPECT_FALSE(c->IsEqual(b.get()));
    EXPECT_FALSE(b->IsEqual(c.get()));
  }
}

// ---------------------------------------------------------------------------
// Localized items

class LocalizedItemTest : public ::testing::Test {
 protected:
  LocalizedItemTest() {
    fields = std::make_unique<TzbFieldsDescriptor>(dict.get());
    text = fields->AddField("Text", "", zbtShortString, 10, 0, false);
    number = fields->AddField("Number", "", zbtInt32, 0, 0, false);
  }

  std::unique_ptr<TzbDataDictionary> dict = std::make_unique<TzbDataDictionary>();
  std::unique_ptr<TzbFieldsDescriptor> fields;
  TzbFieldDescriptor* text;
  TzbFieldDescriptor* number;
};

TEST_F(LocalizedItemTest, FieldsUseTheirOwnLocaleOrTheTables) {
  TzbDictionaryItem* found = text;
  EXPECT_TRUE(text->FindRelatedDescriptorOfType(TzbLocaleDescriptor::StaticClass(), found));
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(text->GetUsedLocaleDescriptor(), nullptr);
  EXPECT_EQ(text->UsedStorageCodePage(), 0);

  TzbLocaleDescriptor* table = dict->AddLocaleDescriptor();
  table->SetLocale(kRussian);
  EXPECT_EQ(text->GetUsedLocaleDescriptor(), table);
  EXPECT_EQ(text->ldiOuterGetUsedLocaleDescriptor(), table);
  EXPECT_EQ(text->ldiOuterGetUsedStorageCodePage(), 1251);

  TzbLocaleDescriptor* own = text->AddLocaleDescriptor();
  own->SetLocale(kJapanese);
  EXPECT_EQ(text->GetUsedLocaleDescriptor(), own);
  EXPECT_EQ(text->GetInheritedLocaleDescriptor(), table);
  EXPECT_EQ(text->UsedStorageCodePage(), 932);
  EXPECT_EQ(number->UsedStorageCodePage(), 1251);
  EXPECT_EQ(own->ID(), dict->CurrentID());

  // Frozen: the answers come from what was cached, and nothing changes.
  dict->MakeReadOnly();
  EXPECT_EQ(text->UsedStorageCodePage(), 932);
  EXPECT_EQ(number->GetUsedLocaleDescriptor(), table);
  const std::vector<std::function<void()>> changes = {
      [&] { text->RemoveLocaleDescriptor(); },
      [&] { number->AddLocaleDescriptor(); },
      [&] { table->SetLocale(kGerman); },
      [&] { table->SetFlags(NORM_IGNOREWIDTH); },
      [&] { table->SetIgnoreKanaType(true); },
      [&] { table->SetIgnoreNonSpace(true); },
      [&] { table->SetIgnoreSymbols(true); },
      [&] { table->SetIgnoreWidth(true); },
      [&] { table->SetUseStringSort(true); },
      [&] { table->SetOverrideStorageCodepage(1250); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CodeOf(changes[i]), 15500u);
  }
  table->SetIsDefaultStringLiteralLocale(true);  // not part of the table's description
  EXPECT_EQ(table->Locale(), kRussian);
  EXPECT_EQ(table->GetFlags(), 0u);
  EXPECT_EQ(text->LocaleDescriptor(), own);
}

TEST_F(LocalizedItemTest, AFieldsOwnLocaleTravelsWithItsSection) {
  TzbLocaleDescriptor* own = text->AddLocaleDescriptor();
  own->SetLocale(kGerman);
  own->SetIgnoreNonSpace(true);

  TzbDataDictionary otherDict;
  TzbFieldsDescriptor copy(&otherDict);
  {
    TzbBytesStream s;
    {
      TzbWriter w(s);
      fields->SaveToWriter(w, zbVersionNumber);
    }
    s.Seek(0, 0);
    TzbReader r(s);
    copy.LoadFromReader(r);
  }
  ASSERT_NE(copy.FieldDescriptor(0)->LocaleDescriptor(), nullptr);
  EXPECT_EQ(copy.FieldDescriptor(0)->LocaleDescriptor()->Locale(), kGerman);
  EXPECT_EQ(copy.FieldDescriptor(1)->LocaleDescriptor(), nullptr);
  EXPECT_TRUE(copy.IsEqual(fields.get()));
  copy.FieldDescriptor(0)->LocaleDescriptor()->SetIgnoreNonSpace(false);
  EXPECT_FALSE(copy.IsEqual(fields.get()));
  copy.FieldDescriptor(0)->RemoveLocaleDescriptor();
  EXPECT_FALSE(copy.IsEqual(fields.get()));

  // A copy takes the source's locale, or its lack of one.
  copy.FieldDescriptor(0)->Assign(text);
  ASSERT_NE(copy.FieldDescriptor(0)->LocaleDescriptor(), nullptr);
  EXPECT_TRUE(copy.FieldDescriptor(0)->LocaleDescriptor()->IsEqual(own));
  copy.FieldDescriptor(1)->AddLocaleDescriptor();
  copy.FieldDescriptor(1)->Assign(number);
  EXPECT_EQ(copy.FieldDescriptor(1)->LocaleDescriptor(), nullptr);

  // An old peer cannot be told of a field's own locale.
  EXPECT_EQ(CodeOf<EzbFieldDescriptorException>([&] { SaveItem(*text, 19999); }), 12039u);
  SaveItem(*number, 19999);
}

TEST_F(LocalizedItemTest, LocaleSectionErrors) {
  auto loadLocale = [&](const std::function<void(TzbWriter&)>& aBody) {
    TzbBytesStream s;
    {
      TzbWriter w(s);
      aBody(w);
    }
    s.Seek(0, 0);
    TzbReader r(s);
    text->LoadLocaleFromReader(r);
  };
  EXPECT_EQ(CodeOf([&] { loadLocale([](TzbWriter& w) { w.WriteInteger(2); }); }), 15498u);
  std::string message;
  EXPECT_EQ(CodeOf<EzbFieldDescriptorException>(
                [&] {
                  loadLocale([](TzbWriter& w) {
                    w.WriteInteger(1);
                    w.WriteBoolean(true);
                    w.WriteString("TzbNoSuchLocaleDescriptor");
                  });
                },
                &message),
            15499u);
  EXPECT_NE(message.find("LocaleDescriptor class is not supported: TzbNoSuchLocaleDescriptor"),
            std::string::npos);
  EXPECT_EQ(text->LocaleDescriptor(), nullptr);

  TzbBytesStream s;
  TzbWriter w(s);
  EXPECT_EQ(CodeOf([&] { text->SaveLocaleToWriter(w, 19999); }), 12039u);

  // The table's check reaches its own locale.
  dict->AddLocaleDescriptor()->SetLocale(0x7C7C);
  EXPECT_EQ(CodeOf([&] { dict->CheckValid(false); }), 10043u);
}

}  // namespace
