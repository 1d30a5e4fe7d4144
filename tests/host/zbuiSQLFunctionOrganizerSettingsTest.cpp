/*
 * Drives the settings page of a function resolver hub through its own controls and reads back the
 * lists, memos, colours and switch that result. Each test gets a fresh hub, filled before the page
 * receives it, because handing over the hub is what fills the two lists. Answers to message boxes
 * are queued before the click that raises them. Row numbers are looked up by name at the time of
 * use, since filters and removals move rows.
 */
#include "host/zbuiSQLFunctionOrganizerSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "tests/host/zbpvDialogTestSupport.h"

namespace {

using TNames = std::vector<std::string>;

// A library of one kind whose functions are as given (disabled at first).
class TKindLibrary : public TzbMultiFunctionResolver {
 public:
  TKindLibrary(const std::string& aName, TzbSqlFunctionType aType, const TNames& aFunctions)
      : TzbMultiFunctionResolver(nullptr) {
    SetFunctionType(aType);
    // The name serves twice: "acme" is the library's SQL name and "acme.dll" its storage text, and
    // the details memo shows both.
    SetStorageInfo(aName + ".dll");
    SetDisplayName(aName);
    for (const std::string& function : aFunctions)
      AddFunction(nullptr, function, "", "", "", "", "", aType, TzbSqlFuncRef(), false);
  }
};

// The page over a hub of its own: two built-ins, a .NET library and a
// script library.
class FunctionPage : public zbpvTest::ScriptedDialogs {
 protected:
  void SetUp() override {
    ScriptedDialogs::SetUp();
    fHub = new TzbServerWideResolverHub(nullptr);
    fHub->InternalFunctions()->AddFunction(nullptr, "UPPER2", "Upper case", "", "", "UPPER2(s)", "", zbsft_Internal,
                                           TzbSqlFuncRef(), false);
    // The lower-case name shows that the list sorts without regard to case: in plain byte order
    // "abs2" would come after "UPPER2", not first.
    fHub->InternalFunctions()->AddFunction(nullptr, "abs2", "", "", "", "", "", zbsft_Internal, TzbSqlFuncRef(),
                                           false);
    fNet = new TKindLibrary("acme", zbsft_NET, {"TWICE", "THRICE"});
    // HALF fills in every descriptive text, and its implementation text has two lines, so the memo
    // must indent each line and not only the first.
    fNet->AddFunction(nullptr, "HALF", "Halves", "", "Acme.Half\nin Acme.dll", "HALF(x)", "HALF(4)", zbsft_NET,
                      TzbSqlFuncRef(), false);
    fHub->AddResolver(fNet);
    fHub->AddResolver(new TKindLibrary("scripts", zbsft_Script, {"SCRIPTED"}));
    fPage = std::make_unique<TzbServerWideResolverHubSettings>();
    fPage->SetzbObject(fHub);
  }
  void TearDown() override {
    // The page points at the hub, so it goes first.
    fPage.reset();
    fHub->Free();
    ScriptedDialogs::TearDown();
  }

  // Gives the row whose text matches exactly, or -1 when the filter or a removal has taken the
  // name off the list.
  int32_t FunctionRow(const std::string& aName) const {
    const TNames& items = fPage->ListBox1.Items();
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == aName) return static_cast<int32_t>(i);
    return -1;
  }
  int32_t LibraryRow(const std::string& aName) const {
    const TNames& items = fPage->ListBox2.Items();
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == aName) return static_cast<int32_t>(i);
    return -1;
  }

  TzbServerWideResolverHub* fHub = nullptr;
  TKindLibrary* fNet = nullptr;  // the hub's
  std::unique_ptr<TzbServerWideResolverHubSettings> fPage;
};

TEST_F(FunctionPage, TheFilterPicksFunctionsByTheirLibrarysKind) {
  std::unique_ptr<TzbUiPage> found = zbCreateComponentPage(*fHub, "Settings");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->FormClassName(), "TzbServerWideResolverHubSettings");
  EXPECT_FALSE(fPage->btnApply.IsVisible());

  struct TCase {
    int32_t Filter;
    TNames Shown;
  };
  // SCRIPTED belongs to a script library, so it appears under filter 0 but under neither 1 nor 2.
  const TCase cases[] = {
      {0, {"abs2", "HALF", "SCRIPTED", "THRICE", "TWICE", "UPPER2"}},
      {1, {"abs2", "UPPER2"}},
      {2, {"HALF", "THRICE", "TWICE"}},
      {3, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Filter);
    // A selection is made before the filter changes, so the empty memo and the disabled switch
    // show that refilling the list drops it.
    fPage->ListBox1.Select(0);
    fPage->cbShow.Select(c.Filter);
    EXPECT_EQ(fPage->ListBox1.Items(), c.Shown);
    EXPECT_FALSE(fPage->cbEnabled.Enabled());
    EXPECT_EQ(fPage->Memo1.Text(), "");
  }
  EXPECT_EQ(fPage->ListBox2.Items(), (TNames{"(Internal)", "acme", "scripts"}));
}

TEST_F(FunctionPage, AFunctionsDetailsAndItsSwitch) {
  fPage->ListBox1.Select(FunctionRow("UPPER2"));
  // Sections without text are left out with their headings: UPPER2 has neither implementation
  // details nor an example.
  EXPECT_EQ(fPage->Memo1.Text(),
            "Name:\n  UPPER2\n\nType:\n  Internal\n\nStorage:\n  ZorbeDB Core\n\n"
            "Description:\n  Upper case\n\nSyntax:\n  UPPER2(s)");
  EXPECT_TRUE(fPage->cbEnabled.IsEnabled());
  EXPECT_TRUE(fPage->cbEnabled.Checked());
  EXPECT_EQ(fPage->FunctionColor(FunctionRow("UPPER2")), TfrmJournal::cGreen);

  fPage->ListBox1.Select(FunctionRow("HALF"));
  EXPECT_EQ(fPage->Memo1.Text(),
            "Name:\n  HALF\n\nType:\n  .NET Assembly\n\nStorage:\n  acme.dll\n\n"
            "Implementation Details:\n  Acme.Half\n  in Acme.dll\n\nDescription:\n  Halves\n\n"
            "Syntax:\n  HALF(x)\n\nExample:\n  HALF(4)");
  EXPECT_FALSE(fPage->cbEnabled.Checked());
  EXPECT_EQ(fPage->FunctionColor(FunctionRow("HALF")), TfrmJournal::cRed);

  // At once, without Apply.
  fPage->cbEnabled.Click();
  // The flag is read from the library itself, since the page's check box would change even if
  // nothing reached the function.
  bool enabled = false;
  fNet->IterateFunctions([&enabled](TzbAbstractSqlFunction* aFunction) {
    if (aFunction->FunctionName() == "HALF") enabled = aFunction->Enabled();
  });
  EXPECT_TRUE(enabled);
  EXPECT_EQ(fPage->FunctionColor(FunctionRow("HALF")), TfrmJournal::cGreen);
}

// A function that left the hub after the list was filled is not touched.
TEST_F(FunctionPage, AFunctionGoneSinceTheFillIsLeftAlone) {
  // Taken before the deletion, because the list keeps the stale row and a click on it must then
  // find no function.
  const int32_t row = FunctionRow("TWICE");
  fNet->DeleteFunction(nullptr, "TWICE");
  fPage->ListBox1.Select(row);
  EXPECT_EQ(fPage->Memo1.Text(), "");
  EXPECT_FALSE(fPage->cbEnabled.IsEnabled());
  EXPECT_EQ(fPage->FunctionColor(row), (TzbRgbColor{0, 0, 0}));
}

TEST_F(FunctionPage, ALibrarysDetailsAndItsRemoval) {
  fPage->ListBox2.Select(LibraryRow("acme"));
  EXPECT_EQ(fPage->Memo2.Text(),
            "Storage Info:\n  acme.dll\n\nSQL Name:\n  acme\n\nImplements:\n  HALF\n  THRICE\n  TWICE");

  // The built-ins stay.
  fPage->ListBox2.Select(LibraryRow("(Internal)"));
  // The answer 2 acknowledges a plain notice; questions use 0 for Yes and 1 for No.
  Dialogs->AnswerMessage(2, "Can not remove that library");
  fPage->btnRemove.Click();
  EXPECT_EQ(fPage->ListBox2.Items(), (TNames{"(Internal)", "acme", "scripts"}));

  fPage->ListBox2.Select(LibraryRow("acme"));
  fPage->btnRemove.Click();
  EXPECT_EQ(fPage->ListBox2.Items(), (TNames{"(Internal)", "scripts"}));
  // Removing a library must refresh the function list as well, not just the list of libraries.
  EXPECT_EQ(FunctionRow("TWICE"), -1);
  EXPECT_EQ(fNet->HubCount(), 0);
  fNet->Free();  // no hub holds it any more
}

TEST_F(FunctionPage, AddingANetLibraryReportsItUnavailable) {
  Dialogs->AnswerMessage(2, "Adding .NET libraries is not available: this server has no .NET runtime.");
  fPage->btnAdd.Click();
  EXPECT_EQ(fPage->ListBox2.Items().size(), 3u);
}

}  // namespace
