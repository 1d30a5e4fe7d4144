// The module panel's tree: categories, the two roots, the state colours and
// which nodes can be selected.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/zbsrServerEngine.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStateComponent.h"
#include "host/zbuiBaseStatisticsForm.h"
#include "host/zbuiServerPanel.h"
#include "host/zbuiStateComponentSettings.h"
#include "platform/zbStringList.h"

namespace {

// A state component with statistics unless told otherwise, and a start
// that can be made to fail.
class TPanelStateComp : public TzbStateComponent {
  ZB_CLASS(TPanelStateComp, TzbStateComponent)

 public:
  // Nothing is linked here: the name and category must be in place before the panel fills its
  // tree, and the fixture's Add links the component afterwards.
  TPanelStateComp(const std::string& aName, const std::string& aCategory) : TzbStateComponent(nullptr) {
    SetName(aName);
    SetDisplayCategory(aCategory);
  }
  bool HasStats = true;
  bool SettingsVisible = true;
  // Read again on each start, so a test can let one start fail, clear the flag and have the next
  // one succeed.
  bool FailStart = false;

  bool UISettingsVisible() override { return SettingsVisible; }
  void GetStatsCaptions(TStringList& aList) override {
    // Captions and values share one flag, so both lists stay empty together. Empty lists are how a
    // component tells the panel that it has nothing to show under Statistics.
    if (HasStats) aList.Add("Calls");
  }
  void GetStatsValues(TStringList& aList) override {
    if (HasStats) aList.Add("0");
  }

 protected:
  void scStarting() override {
    // Leaves by exception, so the test that provokes it must expect the throw at the call that
    // switches the state.
    if (FailStart) throw EzbBaseException(15498, "start failed");
  }
};

// A component of a class no page is registered for.
class TPanelPagelessComp : public TzbComponent {
  ZB_CLASS(TPanelPagelessComp, TzbComponent)

 public:
  explicit TPanelPagelessComp(const std::string& aName) : TzbComponent(nullptr) { SetName(aName); }
};

// "Database Settings/Transports/Secured/A" style paths of every node.
void CollectPaths(TzbTreeNode* aNode, const std::string& aPrefix, std::vector<std::string>& aOut) {
  // A root is passed an empty prefix and starts the path with its own text; below it each level
  // adds a slash and its text, as in "Statistics" and then "Statistics/Gamma".
  const std::string path = aPrefix.empty() ? aNode->Text() : aPrefix + "/" + aNode->Text();
  // Equal paths are kept as separate entries, which lets a test count how many nodes share one
  // path.
  aOut.push_back(path);
  for (int32_t i = 0; i < aNode->Count(); ++i) CollectPaths(aNode->Item(i), path, aOut);
}

class UiModulePanel : public ::testing::Test {
 protected:
  void SetUp() override {
    fEngine.reset(new TzbServerEngine(nullptr));
    fEngine->SetName("ServerEngine");
  }
  void TearDown() override {
    // The order matters: the panel lets go of the engine first, because its nodes carry pointers
    // to the engine and the components. The components are then unlinked while both sides still
    // exist, and the engine goes last.
    fPanel.SetServerEngine(nullptr);
    for (auto& component : fComponents) fEngine->zbcUnlinkComponent(component.get());
    fComponents.clear();
    fPageless.reset();
    fEngine.reset();
  }

  // The returned pointer stays owned by fComponents and is valid until TearDown; growth of the
  // vector moves the unique_ptrs, not the components. Call this before SetServerEngine, which
  // fills the tree from what is linked by then.
  TPanelStateComp* Add(const std::string& aName, const std::string& aCategory) {
    fComponents.emplace_back(new TPanelStateComp(aName, aCategory));
    fEngine->zbcLinkComponent(fComponents.back().get());
    return fComponents.back().get();
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (int32_t i = 0; i < fPanel.TreeView().RootCount(); ++i) CollectPaths(fPanel.TreeView().Root(i), "", paths);
    return paths;
  }
  bool HasPath(const std::string& aPath) {
    const auto paths = Paths();
    return std::find(paths.begin(), paths.end(), aPath) != paths.end();
  }
  // Nodes without Data, such as roots and categories, are passed over, so a category with the same
  // text is never returned. A component can have a node under both roots, and aStatistics picks
  // which one. The result is null when nothing matches.
  TzbTreeNode* Find(const std::string& aText, bool aStatistics = false) {
    for (TzbTreeNode* node : fPanel.TreeView().AllNodes())
      if (node->Text() == aText && node->Data() && fPanel.IsStatisticsNode(node) == aStatistics) return node;
    return nullptr;
  }

  std::unique_ptr<TzbServerEngine> fEngine;
  std::vector<std::unique_ptr<TPanelStateComp>> fComponents;
  std::unique_ptr<TPanelPagelessComp> fPageless;
  TzbUIModulePanel fPanel;
};

TEST_F(UiModulePanel, CategoriesSplitAtCommasKeepTheirBlanksAndMergeWithoutRegardToCase) {
  Add("Alpha", "Transports,Secured");
  Add("Beta", "transports,SECURED");
  Add("Gamma", "");
  Add("Delta", "Transports, Secured");
  // Splitting gives "Transports", an empty element, one of two blanks, and "Secured". The middle
  // two are dropped, which leaves the same path as Alpha's.
  Add("Epsilon", "Transports,,  ,Secured");
  fPanel.SetServerEngine(fEngine.get());

  for (const char* root : {"Database Settings", "Statistics"}) {
    SCOPED_TRACE(root);
    const std::string r = root;
    EXPECT_TRUE(HasPath(r + "/Transports/Secured/Alpha"));
    EXPECT_TRUE(HasPath(r + "/Transports/Secured/Beta")) << "the first spelling names the shared nodes";
    EXPECT_TRUE(HasPath(r + "/Gamma")) << "no category: directly under the root";
    EXPECT_TRUE(HasPath(r + "/Transports/ Secured/Delta")) << "the blank belongs to the element";
    EXPECT_TRUE(HasPath(r + "/Transports/Secured/Epsilon")) << "blank elements are skipped";
  }
  const auto paths = Paths();
  // Alpha, Delta and Epsilon spell this category alike, so a count above one would mean that a
  // second node was made instead of the first being reused.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "Database Settings/Transports"), 1);
  // Roots are expanded, everything below them collapsed.
  TzbTreeNode* transports = fPanel.TreeView().Root(0)->FindChild("Transports");
  ASSERT_NE(transports, nullptr);
  EXPECT_TRUE(fPanel.TreeView().Root(0)->Expanded());
  EXPECT_FALSE(transports->Expanded());
}

TEST_F(UiModulePanel, EachRootShowsOnlyWhatTheComponentOffersAndTheWindowAllows) {
  TPanelStateComp* noStats = Add("NoStats", "");
  // The flags can still be changed after linking, because the tree is not filled until
  // SetServerEngine below.
  noStats->HasStats = false;
  TPanelStateComp* statsOnly = Add("StatsOnly", "");
  statsOnly->SettingsVisible = false;
  Add("Filtered", "");
  // The callback works as a veto: it writes false for the one case it refuses and otherwise leaves
  // aCanShow as it came in. aIsSettings tells the roots apart, so Filtered loses its settings node
  // and keeps its statistics node.
  fPanel.OnCanShowPage = [](TzbComponent* aComponent, bool aIsSettings, bool& aCanShow) {
    if (aComponent->DisplayName() == "Filtered" && aIsSettings) aCanShow = false;
  };
  fPanel.SetServerEngine(fEngine.get());

  EXPECT_TRUE(HasPath("Database Settings/NoStats"));
  EXPECT_FALSE(HasPath("Statistics/NoStats"));
  EXPECT_FALSE(HasPath("Database Settings/StatsOnly"));
  EXPECT_TRUE(HasPath("Statistics/StatsOnly"));
  EXPECT_FALSE(HasPath("Database Settings/Filtered"));
  EXPECT_TRUE(HasPath("Statistics/Filtered"));
}

TEST_F(UiModulePanel, TheEnginesNodeIsSelectedAfterFillingUnderStatisticsWhenShown) {
  Add("Alpha", "");
  fPanel.SetServerEngine(fEngine.get());
  ASSERT_NE(fPanel.ServerEngineNode(), nullptr);
  EXPECT_EQ(fPanel.ServerEngineNode()->Data(), fEngine.get());
  EXPECT_TRUE(fPanel.IsStatisticsNode(fPanel.ServerEngineNode()));
  EXPECT_EQ(fPanel.TreeView().Selected(), fPanel.ServerEngineNode());

  fPanel.SetShowStats(false);
  // Handing over the same engine again has to refill the tree; the checks below expect the
  // Statistics root to be gone and the engine's node to be found under the remaining root.
  fPanel.SetServerEngine(fEngine.get());
  EXPECT_EQ(fPanel.StatisticsNode(), nullptr);
  EXPECT_EQ(fPanel.TreeView().RootCount(), 1);
  ASSERT_NE(fPanel.ServerEngineNode(), nullptr);
  EXPECT_FALSE(fPanel.IsStatisticsNode(fPanel.ServerEngineNode()));
  EXPECT_EQ(fPanel.TreeView().Selected(), fPanel.ServerEngineNode());
}

TEST_F(UiModulePanel, OnlyComponentNodesWithAPageOfTheirKindCanBeSelected) {
  Add("Alpha", "Group");
  fPageless.reset(new TPanelPagelessComp("Pageless"));
  fEngine->zbcLinkComponent(fPageless.get());
  fPanel.SetServerEngine(fEngine.get());
  TzbTreeView& tree = fPanel.TreeView();
  TzbTreeNode* start = tree.Selected();
  ASSERT_NE(start, nullptr);

  TzbTreeNode* pageless = nullptr;
  // Matched by pointer and by root, since the text alone would not tell a settings node from a
  // statistics node of the same component.
  for (TzbTreeNode* node : tree.AllNodes())
    if (node->Data() == fPageless.get() && !fPanel.IsStatisticsNode(node)) pageless = node;
  ASSERT_NE(pageless, nullptr) << "a component without a page still has its node";
  // One node of each kind that must be refused: a root, a category, and a component whose class
  // has no settings page. A refusal must also leave the earlier selection in place.
  TzbTreeNode* refused[] = {tree.Root(0), tree.Root(0)->FindChild("Group"), pageless};
  for (TzbTreeNode* node : refused) {
    SCOPED_TRACE(node->Text());
    EXPECT_FALSE(tree.Select(node));
    EXPECT_EQ(tree.Selected(), start);
  }
  TzbTreeNode* alpha = Find("Alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_TRUE(tree.Select(alpha));
  EXPECT_EQ(tree.Selected(), alpha);
  EXPECT_TRUE(tree.Select(Find("Alpha", true))) << "every component has the statistics page";
  // TearDown releases fPageless without unlinking it, so the link has to be dropped here, before
  // the component is destroyed.
  fEngine->zbcUnlinkComponent(fPageless.get());
}

TEST_F(UiModulePanel, StateComponentsAreDrawnByStateRootsBoldTheSelectionHighlighted) {
  TPanelStateComp* off = Add("Off", "");
  TPanelStateComp* on = Add("On", "");
  TPanelStateComp* failed = Add("Failed", "");
  on->SetActive(true);
  failed->FailStart = true;
  // The failing start goes through the saved state: SwitchToSavedActive tries to start the
  // component, scStarting throws, and the component is left in the state drawn with the third
  // colour below.
  failed->SetSavedActive(1);
  EXPECT_ANY_THROW(failed->SwitchToSavedActive());
  fPanel.SetServerEngine(fEngine.get());
  const TzbTreeView& tree = fPanel.TreeView();

  struct TCase {
    const char* Name;
    TzbRGB Colour;
  };
  const TCase cases[] = {
      {"Off", {255, 0, 0}},
      {"On", {0, 128, 0}},
      {"Failed", {255, 128, 64}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TzbTreeNodeStyle style = tree.NodeStyle(*Find(c.Name));
    EXPECT_TRUE(style.Coloured);
    EXPECT_EQ(style.Colour, c.Colour);
    EXPECT_FALSE(style.Bold);
  }
  EXPECT_TRUE(tree.NodeStyle(*tree.Root(0)).Bold);
  EXPECT_FALSE(tree.NodeStyle(*tree.Root(0)).Coloured);
  // Filling the tree has already selected a node, so there is a highlighted one without any Select
  // call in this test.
  EXPECT_TRUE(tree.NodeStyle(*tree.Selected()).Highlighted);
  EXPECT_FALSE(tree.NodeStyle(*Find("Off")).Highlighted);

  // The colour follows the state at the next drawing.
  failed->FailStart = false;
  // The tree is not refilled after this, so the new colour shows that NodeStyle asks the component
  // for its state on each call and keeps no copy from the filling.
  failed->SetActive(true);
  EXPECT_EQ(tree.NodeStyle(*Find("Failed")).Colour, zbTreeActiveColour);
  off->SetActive(true);
  off->SetActive(false);
  EXPECT_EQ(tree.NodeStyle(*Find("Off")).Colour, zbTreeInactiveColour);
}

TEST_F(UiModulePanel, LeavingAChangedPageOffersItsChangesBeforeThePageGoes) {
  Add("Alpha", "");
  Add("Beta", "");
  fPanel.SetServerEngine(fEngine.get());
  TzbTreeView& tree = fPanel.TreeView();
  std::vector<std::string> offered;  // the component of the page still shown
  fPanel.OnChanged = [&] {
    // A failed ASSERT inside the lambda leaves just the lambda, not the test. The check itself is
    // the point: the old page must still be there when the callback runs, or its changes could not
    // be applied.
    ASSERT_NE(fPanel.CurrentForm(), nullptr);
    offered.push_back(fPanel.CurrentForm()->zbObject()->DisplayName());
  };

  ASSERT_TRUE(tree.Select(Find("Alpha")));
  ASSERT_NE(fPanel.CurrentForm(), nullptr);
  EXPECT_EQ(fPanel.CurrentForm()->zbObject(), fComponents[0].get());
  EXPECT_EQ(fPanel.CurrentStats(), nullptr);
  EXPECT_FALSE(fPanel.Modified()) << "loading a page changes nothing";
  ASSERT_TRUE(tree.Select(Find("Beta")));
  // Going from Alpha to Beta left an unchanged page, so nothing may have been offered yet.
  EXPECT_TRUE(offered.empty());

  fPanel.CurrentForm()->SetChanged(true);
  EXPECT_TRUE(fPanel.Modified());
  // A refresh leaves a page with unapplied changes alone.
  TzbBaseSettingsForm* page = fPanel.CurrentForm();
  fPanel.RefreshSettings();
  EXPECT_EQ(fPanel.CurrentForm(), page);
  EXPECT_TRUE(fPanel.Modified());

  // Crossing to the other root swaps the kind of page: CurrentForm becomes null and CurrentStats
  // is set. Beta is offered exactly once, and the new page starts unmodified.
  ASSERT_TRUE(tree.Select(Find("Alpha", true)));
  EXPECT_EQ(offered, std::vector<std::string>{"Beta"});
  EXPECT_EQ(fPanel.CurrentForm(), nullptr);
  ASSERT_NE(fPanel.CurrentStats(), nullptr);
  EXPECT_EQ(fPanel.CurrentStats()->zbObject(), fComponents[0].get());
  EXPECT_FALSE(fPanel.Modified());
}

}  // namespace
