/*
 * Drives the alias settings page against a live simple alias handler and checks that the page and
 * the handler agree after each command. The fixture makes real folders, fills the handler and
 * attaches the page to it. Tests then select rows, edit the two fields and press buttons, with the
 * answers to the dialogs queued beforehand. Results are read from both sides: the handler's own
 * list shows what was stored, the page's list what the user sees.
 */
#include "host/zbuiSimpleAliasHandlerSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrAliasHandler.h"
#include "host/zbuiBrowseFolder.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/host/zbpvDialogTestSupport.h"

namespace {

using TRows = std::vector<std::pair<std::string, std::string>>;

// A page over a simple alias handler with two aliases on real folders.
class AliasPage : public zbpvTest::ScriptedDialogs {
 protected:
  void SetUp() override {
    ScriptedDialogs::SetUp();
    std::filesystem::create_directories(Folder("sales"));
    std::filesystem::create_directories(Folder("stock"));
    std::filesystem::create_directories(Folder("new"));
    // A path that exists but is a plain file, to show that existence alone is not enough for an
    // alias.
    std::ofstream(Folder("afile")) << "not a folder";
    fHandler.reset(new TzbSimpleAliasHandler(nullptr));
    // Added out of order on purpose: the tests expect "sales" before "Stock", which neither
    // insertion order nor a case-sensitive sort would give.
    fHandler->Add("Stock", Folder("stock"), false);
    fHandler->Add("sales", Folder("sales"), false);
    fPage = std::make_unique<TzbBaseAliasHandlerSettings>();
    fPage->SetzbObject(fHandler.get());
  }
  void TearDown() override {
    // The page was given a raw pointer to the handler, so it is destroyed first.
    fPage.reset();
    fHandler.reset();
    ScriptedDialogs::TearDown();
  }

  std::string Folder(const std::string& aName) const { return fTemp.Path() + "/" + aName; }
  // Copies names and paths into plain strings, so a snapshot taken before a command can be
  // compared with the list after it. Row order counts in that comparison.
  TRows HandlerRows() const {
    TzbBaseAliasHandler::TzbAliasList list;
    fHandler->GetList(list);
    TRows rows;
    for (const auto& alias : list) rows.emplace_back(alias->adAlias, alias->adPath);
    return rows;
  }
  std::vector<std::string> PageNames() const { return fPage->lvAliases.Items(); }
  void Type(const std::string& aName, const std::string& aPath) {
    fPage->edAliasName.EditText(aName);
    fPage->edPath.EditText(aPath);
  }

  TTempFolder fTemp{"zbuiAlias"};
  std::unique_ptr<TzbSimpleAliasHandler> fHandler;
  std::unique_ptr<TzbBaseAliasHandlerSettings> fPage;
};

TEST_F(AliasPage, FoundByClassAndShowsTheListSorted) {
  std::unique_ptr<TzbUiPage> found = zbCreateComponentPage(*fHandler, "Settings");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->FormClassName(), "TzbBaseAliasHandlerSettings");

  EXPECT_FALSE(fPage->btnApply.Visible());
  EXPECT_EQ(PageNames(), (std::vector<std::string>{"sales", "Stock"}));
  EXPECT_EQ(fPage->lvAliases.SubItems()[1], std::vector<std::string>{Folder("stock")});
  EXPECT_EQ(fPage->lvAliases.ItemIndex(), 0);
  EXPECT_TRUE(fPage->btnUpdate.Enabled());
  EXPECT_TRUE(fPage->btnDelete.Enabled());
  // The first row is already selected, which is enough for Update and Delete, but Add stays off
  // until the fields are filled.
  EXPECT_FALSE(fPage->btnAdd.Enabled());
  EXPECT_FALSE(fPage->Changed());

  // A click copies the row; Add needs both fields.
  fPage->lvAliases.Select(1);
  EXPECT_EQ(fPage->edAliasName.Text(), "Stock");
  EXPECT_EQ(fPage->edPath.Text(), Folder("stock"));
  EXPECT_TRUE(fPage->btnAdd.Enabled());
  fPage->edPath.EditText("");
  EXPECT_FALSE(fPage->btnAdd.Enabled());

  // A refresh keeps the selected row by name.
  fHandler->Add("archive", Folder("new"), false);
  fPage->Refresh();
  // "archive" sorts to the front and moves "Stock" from index 1 to 2; keeping the index instead of
  // the name would now select "sales".
  EXPECT_EQ(fPage->lvAliases.SelectedText(), "Stock");
}

TEST_F(AliasPage, AddsOnlyANamedAliasOnAnExistingFolder) {
  struct TCase {
    const char* Name;
    std::string Path;
    bool Added;
  };
  const TCase cases[] = {
      {"fresh", Folder("new"), true},
      {"", Folder("new"), false},
      {"ghost", Folder("missing"), false},
      {"file", Folder("afile"), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Taken anew for each case, because "fresh" stays in the list for the cases after it.
    const TRows before = HandlerRows();
    if (!c.Added) Dialogs->AnswerMessage(2, "Incomplete or invalid alias");
    Type(c.Name, c.Path);
    // An empty name leaves the button disabled; the command still checks.
    EXPECT_EQ(fPage->btnAdd.Enabled(), *c.Name != 0);
    fPage->btnAddClick();
    if (c.Added) {
      EXPECT_EQ(HandlerRows().size(), before.size() + 1);
      EXPECT_EQ(fPage->lvAliases.SelectedText(), c.Name);
    } else {
      EXPECT_EQ(HandlerRows(), before);
    }
  }
  // One message for each of the three rejected cases; the accepted one raises none.
  ASSERT_EQ(Dialogs->Questions().size(), 3u);
  EXPECT_EQ(Dialogs->Questions().back().Type, mtError);
}

TEST_F(AliasPage, AddingATakenNameOffersTheChange) {
  // No: nothing at all.
  Type("SALES", Folder("new"));
  Dialogs->AnswerMessage(1, "There's already an Alias with that name. Do you want to change it?");
  fPage->btnAdd.Click();
  EXPECT_EQ(HandlerRows(), (TRows{{"sales", Folder("sales")}, {"Stock", Folder("stock")}}));

  // Yes: that row is changed to what was typed, after its own question.
  Dialogs->AnswerMessage(0, "There's already an Alias with that name. Do you want to change it?");
  // The question names the stored alias "sales", not the typed "SALES": names match regardless of
  // case, and the change takes over the new spelling.
  Dialogs->AnswerMessage(0, "Are you sure you want to modify the Alias \"sales\" to \"SALES -> " + Folder("new") + "\"?");
  fPage->btnAdd.Click();
  EXPECT_EQ(HandlerRows(), (TRows{{"SALES", Folder("new")}, {"Stock", Folder("stock")}}));
  EXPECT_EQ(PageNames(), (std::vector<std::string>{"SALES", "Stock"}));
}

// Change and delete act on the selected row, and only on a Yes.
TEST_F(AliasPage, UpdateAndDeleteNeedAYes) {
  const TRows original = HandlerRows();
  fPage->lvAliases.Select(1);  // Stock
  fPage->edAliasName.EditText("Goods");
  // Answering No and closing the dialog without an answer must both leave the list alone.
  for (int32_t answer : {1, zbMsgDlgClosed}) {
    Dialogs->AnswerMessage(answer);
    fPage->btnUpdate.Click();
    Dialogs->AnswerMessage(answer, "Are you sure you want to delete the Alias \"Stock\"?");
    fPage->btnDelete.Click();
  }
  EXPECT_EQ(HandlerRows(), original);

  // Only the name was edited, so the path is still the one copied from the row when it was
  // selected.
  Dialogs->AnswerMessage(0, "Are you sure you want to modify the Alias \"Stock\" to \"Goods -> " + Folder("stock") + "\"?");
  fPage->btnUpdate.Click();
  EXPECT_EQ(PageNames(), (std::vector<std::string>{"Goods", "sales"}));

  // The rename re-sorted the list: "Goods" is now row 0, and row 1 is "sales".
  fPage->lvAliases.Select(1);
  Dialogs->AnswerMessage(0, "Are you sure you want to delete the Alias \"sales\"?");
  fPage->btnDelete.Click();
  EXPECT_EQ(HandlerRows(), (TRows{{"Goods", Folder("stock")}}));
  EXPECT_EQ(PageNames(), std::vector<std::string>{"Goods"});
}

TEST_F(AliasPage, TheFolderButtonFillsThePath) {
  TzbBrowseFolderUnit unit;
  fPage->edAliasName.EditText("fresh");
  Dialogs->AnswerPath(true, Folder("new"));
  fPage->btnBrowse.Click();
  EXPECT_EQ(fPage->edPath.Text(), Folder("new"));
  // The name was typed and the path came from the dialog; together they enable Add just as two
  // typed fields do.
  EXPECT_TRUE(fPage->btnAdd.Enabled());
  // A cancelled folder dialog must keep the path chosen before, not clear it.
  Dialogs->AnswerPath(false);
  fPage->btnBrowse.Click();
  EXPECT_EQ(fPage->edPath.Text(), Folder("new"));
}

}  // namespace
