#include "host/zbuiServerPanel.h"

#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllComponent.h"
#include "host/zbuiBaseSettingsForm.h"
#include "host/zbuiBaseStatisticsForm.h"
#include "host/zbuiControls.h"

namespace {

bool IsBlank(const std::string& aText) { return aText.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

TzbUIModulePanel::TzbUIModulePanel() {
  mpTreeview.OnChanging = [this](TzbTreeNode* aNode, bool& aAllow) { TreeChanging(aNode, aAllow); };
  mpTreeview.OnChange = [this](TzbTreeNode* aNode) { TreeChange(aNode); };
  // Captions of components are not the user's to edit.
  mpTreeview.SetReadOnly(true);
}

TzbUIModulePanel::~TzbUIModulePanel() { FreePages(); }

TzbUiForm* TzbUIModulePanel::CurrentPage() const noexcept {
  if (mpCurrentForm) return mpCurrentForm.get();
  return mpCurrentStats.get();
}

void TzbUIModulePanel::SetServerEngine(TzbBaseServerEngine* aValue) {
  mpServerEngine = aValue;
  if (!aValue) {
    FreePages();
    mpTreeview.Clear();
    mpStatisticsNode = nullptr;
    mpServerEngineNode = nullptr;
    return;
  }
  mpFillTree();
  if (mpServerEngineNode) mpTreeview.Select(mpServerEngineNode);
}

TzbTreeNode* TzbUIModulePanel::AddComponentNode(TzbTreeNode* aRoot, TzbComponent& aComponent) {
  TzbTreeNode* node = aRoot;
  const std::string& category = aComponent.DisplayCategory();
  size_t start = 0;
  while (start <= category.size()) {
    size_t comma = category.find(',', start);
    if (comma == std::string::npos) comma = category.size();
    // The element keeps its blanks: " Secured" is not "Secured".
    const std::string element = category.substr(start, comma - start);
    if (!IsBlank(element)) {
      TzbTreeNode* child = node->FindChild(element);
      node = child ? child : mpTreeview.AddChild(node, element);
    }
    start = comma + 1;
  }
  return mpTreeview.AddChild(node, aComponent.DisplayName(), &aComponent);
}

void TzbUIModulePanel::mpFillTree() {
  FreePages();
  mpTreeview.Clear();
  mpServerEngineNode = nullptr;
  mpStatisticsNode = nullptr;
  TzbTreeNode* settingsRoot = fShowComponents ? mpTreeview.AddRoot(zbDatabaseSettingsCaption) : nullptr;
  if (fShowStats) mpStatisticsNode = mpTreeview.AddRoot(zbStatisticsCaption);

  const auto components = mpServerEngine->IterateDependents();
  for (int32_t i = 0; i < components->Count(); ++i) {
    TzbComponent* component = components->Items(i);
    TzbTreeNode* reached = nullptr;
    if (fShowComponents && component->UISettingsVisible()) {
      bool canShow = component->Supported();
      if (OnCanShowPage) OnCanShowPage(component, true, canShow);
      if (canShow) reached = AddComponentNode(settingsRoot, *component);
    }
    if (component == mpServerEngine && reached) mpServerEngineNode = reached;
    if (fShowStats && component->UIStatsVisible()) {
      bool canShow = true;
      if (OnCanShowPage) OnCanShowPage(component, false, canShow);
      if (canShow) {
        TzbTreeNode* statsNode = AddComponentNode(mpStatisticsNode, *component);
        if (component == mpServerEngine) mpServerEngineNode = statsNode;
      }
    }
  }
  mpTreeview.FullCollapse();
  for (int32_t i = 0; i < mpTreeview.RootCount(); ++i) mpTreeview.Expand(mpTreeview.Root(i));
}

bool TzbUIModulePanel::IsStatisticsNode(TzbTreeNode* aNode) const {
  return aNode && mpStatisticsNode && aNode->Root() == mpStatisticsNode;
}

const TMetaClass* TzbUIModulePanel::PageClass(TzbTreeNode* aNode) const {
  if (!aNode || !aNode->Data()) return nullptr;
  return aNode->Data()->FindClassRecursive(IsStatisticsNode(aNode) ? "Statistics" : "Settings");
}

bool TzbUIModulePanel::HasPage(TzbTreeNode* aNode) const { return PageClass(aNode) != nullptr; }

void TzbUIModulePanel::TreeChanging(TzbTreeNode* aNode, bool& aAllow) { aAllow = HasPage(aNode); }

bool TzbUIModulePanel::Modified() const { return mpCurrentForm && mpCurrentForm->Changed(); }

void TzbUIModulePanel::TreeChange(TzbTreeNode* aNode) {
  // The window offers to apply what the page being left still holds.
  if (Modified() && OnChanged) OnChanged();
  FreePages();
  if (aNode && aNode->Data()) CreatePage(aNode);
}

void TzbUIModulePanel::FreePages() {
  // Each field is cleared before its page goes, so that nothing the page
  // does while it is freed finds it still current.
  std::unique_ptr<TzbBaseSettingsForm> form = std::move(mpCurrentForm);
  form.reset();
  std::unique_ptr<TzbComponentStatistics> stats = std::move(mpCurrentStats);
  stats.reset();
}

void TzbUIModulePanel::CreatePage(TzbTreeNode* aNode) {
  const TMetaClass* pageClass = PageClass(aNode);
  if (!pageClass) return;
  std::unique_ptr<TzbUiPage> page = zbCreateUiPage(pageClass);
  if (!page) return;
  TzbComponent* component = aNode->Data();
  if (IsStatisticsNode(aNode)) {
    auto* stats = dynamic_cast<TzbComponentStatistics*>(page.get());
    if (!stats) return;
    page.release();
    mpCurrentStats.reset(stats);
    stats->SetzbObject(component);
    stats->SetVisible(true);
    stats->FormShow();
    return;
  }
  auto* form = dynamic_cast<TzbBaseSettingsForm*>(page.get());
  if (!form) return;
  page.release();
  mpCurrentForm.reset(form);
  form->SetzbObject(component);
  form->SetOnChanged([this](TObject*) {
    if (OnChanged) OnChanged();
  });
  form->SetVisible(true);
  form->FormShow();
}

void TzbUIModulePanel::ApplyChanges() {
  if (mpCurrentForm) mpCurrentForm->btnApply.Click();
}

void TzbUIModulePanel::RefreshSettings() {
  if (!mpCurrentForm) {
    TzbTreeNode* selected = mpTreeview.Selected();
    if (selected) TreeChange(selected);
    return;
  }
  if (!mpCurrentForm->Changed()) mpCurrentForm->Refresh();
}

void TzbUIModulePanel::RefreshStats() {
  if (mpCurrentStats) mpCurrentStats->Refresh();
}

void TzbUIModulePanel::RefreshTree() { mpTreeview.Repaint(); }
