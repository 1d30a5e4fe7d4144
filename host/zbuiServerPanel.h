#pragma once
// The left half of the administration window: every component of the
// running server in a tree, grouped by display category, once under
// "Database Settings" and once under "Statistics". Selecting a component
// node opens its settings or statistics page (the page class found for the
// component's class) in the window's detail area; the tree colours state
// components by state.
//
// Tree nodes: roots and categories carry no data; a component node carries
// its component. Its root decides the page kind: the statistics root opens
// statistics, the other root settings. Only a component with a page of that
// kind can be selected, so a selection always has a page; at most one page
// lives at a time, from the selection of its node to the next change.
//
// The panel never frees the components it shows: the window clears
// ServerEngine before the server goes.
//
// Threads: main thread only.

#include <functional>
#include <memory>
#include <string>

#include "host/zbuiTreeView.h"
#include "platform/zbClasses.h"

class TzbBaseServerEngine;
class TzbBaseSettingsForm;
class TzbComponent;
class TzbComponentStatistics;
class TzbUiControl;
class TzbUiForm;

// The root captions.
inline constexpr const char* zbDatabaseSettingsCaption = "Database Settings";
inline constexpr const char* zbStatisticsCaption = "Statistics";

// Asked before a settings (aIsSettings) or statistics node is added for
// aSender; clearing aCanShow leaves the node out.
using TzbCanShowPageEvent = std::function<void(TzbComponent* aSender, bool aIsSettings, bool& aCanShow)>;

class TzbUIModulePanel {
 public:
  TzbUIModulePanel();
  TzbUIModulePanel(const TzbUIModulePanel&) = delete;
  TzbUIModulePanel& operator=(const TzbUIModulePanel&) = delete;
  ~TzbUIModulePanel();

  bool ShowStats() const noexcept { return fShowStats; }
  void SetShowStats(bool aValue) noexcept { fShowStats = aValue; }
  bool ShowComponents() const noexcept { return fShowComponents; }
  void SetShowComponents(bool aValue) noexcept { fShowComponents = aValue; }

  TzbBaseServerEngine* ServerEngine() const noexcept { return mpServerEngine; }
  // With an engine: fills the tree and selects ServerEngineNode; with nil:
  // clears the tree and frees the page.
  void SetServerEngine(TzbBaseServerEngine* aValue);

  TzbTreeView& TreeView() noexcept { return mpTreeview; }
  TzbTreeNode* StatisticsNode() const noexcept { return mpStatisticsNode; }
  TzbTreeNode* ServerEngineNode() const noexcept { return mpServerEngineNode; }

  // Where pages go (the window's right half); the panel only hands it to
  // the screen, it does not own it.
  TzbUiControl* DetailContainer() const noexcept { return mpDetailContainer; }
  void SetDetailContainer(TzbUiControl* aValue) noexcept { mpDetailContainer = aValue; }

  // The page shown: the settings page, the statistics page, or nil.
  TzbBaseSettingsForm* CurrentForm() const noexcept { return mpCurrentForm.get(); }
  TzbComponentStatistics* CurrentStats() const noexcept { return mpCurrentStats.get(); }
  TzbUiForm* CurrentPage() const noexcept;

  // A settings page is shown and holds unapplied changes.
  bool Modified() const;

  // The user left, or a page reported, settings changes (the window offers
  // to apply them).
  std::function<void()> OnChanged;
  TzbCanShowPageEvent OnCanShowPage;

  // Clicks the Apply button of the settings page shown, if any.
  void ApplyChanges();
  // Without a settings page: makes the selected node's page again; with a
  // clean one: refreshes it; one with unapplied changes is left alone.
  void RefreshSettings();
  void RefreshStats();
  // Draws the tree again (node colours follow the states).
  void RefreshTree();

  // Whether aNode opens a page (a component node whose component has a page
  // of the node's kind).
  bool HasPage(TzbTreeNode* aNode) const;
  // The page class for aNode, nil when it has none.
  const TMetaClass* PageClass(TzbTreeNode* aNode) const;
  bool IsStatisticsNode(TzbTreeNode* aNode) const;

 private:
  void mpFillTree();
  // Follows aCategory (comma-separated) down from aRoot and adds the
  // component's node at its end.
  TzbTreeNode* AddComponentNode(TzbTreeNode* aRoot, TzbComponent& aComponent);
  void TreeChanging(TzbTreeNode* aNode, bool& aAllow);
  void TreeChange(TzbTreeNode* aNode);
  void FreePages();
  void CreatePage(TzbTreeNode* aNode);

  bool fShowStats = true;
  bool fShowComponents = true;
  TzbBaseServerEngine* mpServerEngine = nullptr;
  TzbTreeView mpTreeview;
  TzbTreeNode* mpStatisticsNode = nullptr;
  TzbTreeNode* mpServerEngineNode = nullptr;
  TzbUiControl* mpDetailContainer = nullptr;
  std::unique_ptr<TzbBaseSettingsForm> mpCurrentForm;
  std::unique_ptr<TzbComponentStatistics> mpCurrentStats;
};
