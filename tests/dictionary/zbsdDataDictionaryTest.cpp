#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "platform/zbStringList.h"

namespace {

class TNamedItem : public TzbDictionaryItem {
  ZB_CLASS(TNamedItem, TzbDictionaryItem)

 public:
  explicit TNamedItem(TPersistent* aParent) : TzbDictionaryItem(aParent) {}
};

template <class E>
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

std::vector<std::pair<std::string, TObject*>> Registered(const TzbBaseTableDescriptor& aTable) {
  TStringList list;
  list.Add("stale");
  aTable.GetConstraints(list);
  std::vector<std::pair<std::string, TObject*>> result;
  for (int i = 0; i < list.Count(); ++i) result.emplace_back(list.Strings(i), list.Objects(i));
  return result;
}

// A dictionary with a nested table; items a and b in the root table, c in
// the nested one.
class ConstraintNames : public ::testing::Test {
 protected:
  std::unique_ptr<TzbDataDictionary> dict = std::make_unique<TzbDataDictionary>();
  TzbBaseTableDescriptor* nested = dict->TablesDescriptor()->AddTable("Nested");
  std::unique_ptr<TNamedItem> a = std::make_unique<TNamedItem>(dict.get());
  std::unique_ptr<TNamedItem> holder = std::make_unique<TNamedItem>(dict.get());
  std::unique_ptr<TNamedItem> b = std::make_unique<TNamedItem>(holder.get());
  std::unique_ptr<TNamedItem> c = std::make_unique<TNamedItem>(nested);
};

TEST_F(ConstraintNames, AreUniquePerTable) {
  a->SetConstraintName("PK");
  b->SetConstraintName("B1");
  std::string message;
  EXPECT_EQ(CodeOf<EzbBaseTableDescriptorException>([&] { b->SetConstraintName("pk"); }, &message),
            10009u);
  EXPECT_NE(message.find("Constraint name already in use: \"pk\""), std::string::npos);
  EXPECT_EQ(b->ConstraintName(), "B1");
  EXPECT_EQ(Registered(*dict), (std::vector<std::pair<std::string, TObject*>>{{"B1", b.get()},
                                                                              {"PK", a.get()}}));

  // A nested table keeps a registry of its own.
  c->SetConstraintName("PK");
  EXPECT_EQ(nested->GetConstraintByName("pk"), c.get());
  EXPECT_EQ(dict->GetConstraintByName("pk"), a.get());
}

TEST_F(ConstraintNames, RenamingAndClearing) {
  a->SetConstraintName("PK");
  a->SetConstraintName("PK");
  a->SetConstraintName("Pk");  // only the case changes
  EXPECT_EQ(a->ConstraintName(), "Pk");
  EXPECT_EQ(Registered(*dict), (std::vector<std::pair<std::string, TObject*>>{{"Pk", a.get()}}));

  a->SetConstraintName("KEY");
  EXPECT_EQ(dict->GetConstraintByName("PK"), nullptr);
  b->SetConstraintName("PK");  // the old name is free again
  EXPECT_EQ(dict->GetConstraintByName("pk"), b.get());

  b->SetConstraintName("");
  EXPECT_EQ(dict->GetConstraintByName("PK"), nullptr);
  a.reset();  // freeing an item frees its name
  EXPECT_TRUE(Registered(*dict).empty());
}

TEST_F(ConstraintNames, InvalidNamesAreRefused) {
  a->SetConstraintName("OLD");
  for (const std::string& name : std::vector<std::string>{" lead", "trail ", "a*b", std::string(129, 'x')})
    EXPECT_EQ(CodeOf<EzbDictionaryItemException>([&] { a->SetConstraintName(name); }), 10068u) << name;
  EXPECT_EQ(a->ConstraintName(), "OLD");
  a->SetConstraintName("$reserved " + std::string(118, 'y'));  // 128 characters, "$" allowed
  EXPECT_EQ(dict->GetConstraintByName("OLD"), nullptr);
}

TEST(DataDictionary, MakeReadOnlyFreezesTheTree) {
  auto dict = std::make_unique<TzbDataDictionary>();
  TzbBaseTableDescriptor* nested = dict->TablesDescriptor()->AddTable("Nested");
  auto item = std::make_unique<TNamedItem>(nested);
  EXPECT_NO_THROW(item->CheckReadOnly());
  dict->MakeReadOnly();
  std::string message;
  EXPECT_EQ(CodeOf<EzbDataDictionaryException>([&] { item->CheckReadOnly(); }, &message), 15500u);
  EXPECT_NE(message.find("The data dictionary is read only"), std::string::npos);
  EXPECT_EQ(CodeOf<EzbDataDictionaryException>([&] { dict->CheckReadOnly(); }), 15500u);
  EXPECT_EQ(CodeOf<EzbDataDictionaryException>([&] { item->SetConstraintName("N"); }), 15500u);
  EXPECT_EQ(nested->GetConstraintByName("N"), nullptr);
}

}  // namespace
