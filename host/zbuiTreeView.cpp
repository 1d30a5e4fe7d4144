#include "host/zbuiTreeView.h"

#include "foundation/zbllStateComponent.h"
#include "platform/zbStringList.h"

int32_t TzbTreeNode::Level() const noexcept {
  int32_t level = 0;
  for (const TzbTreeNode* node = fParent; node; node = node->fParent) ++level;
  return level;
}

TzbTreeNode* TzbTreeNode::Root() noexcept {
  TzbTreeNode* node = this;
  while (node->fParent) node = node->fParent;
  return node;
}

TzbTreeNode* TzbTreeNode::FindChild(const std::string& aText) const {
  for (const auto& child : fChildren)
    if (zbCompareTextAscii(child->fText, aText) == 0) return child.get();
  return nullptr;
}

// --- TzbTreeView --------------------------------------------------------------

TzbTreeNode* TzbTreeView::AddRoot(std::string aText, TzbComponent* aData) {
  fRoots.push_back(std::make_unique<TzbTreeNode>(nullptr, std::move(aText), aData));
  return fRoots.back().get();
}

TzbTreeNode* TzbTreeView::AddChild(TzbTreeNode* aParent, std::string aText, TzbComponent* aData) {
  if (!aParent) return AddRoot(std::move(aText), aData);
  aParent->fChildren.push_back(std::make_unique<TzbTreeNode>(aParent, std::move(aText), aData));
  return aParent->fChildren.back().get();
}

void TzbTreeView::Clear() {
  fSelected = nullptr;
  fRoots.clear();
  Repaint();
}

bool TzbTreeView::Select(TzbTreeNode* aNode) {
  if (aNode == fSelected) return true;
  bool allow = true;
  if (OnChanging) OnChanging(aNode, allow);
  if (!allow) return false;
  fSelected = aNode;
  if (aNode) MakeVisible(aNode);
  if (OnChange) OnChange(aNode);
  Repaint();
  return true;
}

void TzbTreeView::Expand(TzbTreeNode* aNode) {
  if (!aNode) return;
  aNode->fExpanded = true;
  Repaint();
}

void TzbTreeView::Collapse(TzbTreeNode* aNode) {
  if (!aNode) return;
  aNode->fExpanded = false;
  Repaint();
}

void TzbTreeView::SetExpandedDeep(TzbTreeNode& aNode, bool aValue) {
  aNode.fExpanded = aValue;
  for (auto& child : aNode.fChildren) SetExpandedDeep(*child, aValue);
}

void TzbTreeView::FullExpand() {
  for (auto& root : fRoots) SetExpandedDeep(*root, true);
  Repaint();
}

void TzbTreeView::FullCollapse() {
  for (auto& root : fRoots) SetExpandedDeep(*root, false);
  Repaint();
}

void TzbTreeView::MakeVisible(TzbTreeNode* aNode) {
  for (TzbTreeNode* node = aNode ? aNode->fParent : nullptr; node; node = node->fParent) node->fExpanded = true;
}

void TzbTreeView::CollectVisible(const TzbTreeNode& aNode, std::vector<TzbTreeNode*>& aOut) {
  if (!aNode.fExpanded) return;
  for (const auto& child : aNode.fChildren) {
    aOut.push_back(child.get());
    CollectVisible(*child, aOut);
  }
}

std::vector<TzbTreeNode*> TzbTreeView::VisibleNodes() const {
  std::vector<TzbTreeNode*> nodes;
  for (const auto& root : fRoots) {
    nodes.push_back(root.get());
    CollectVisible(*root, nodes);
  }
  return nodes;
}

void TzbTreeView::CollectAll(const TzbTreeNode& aNode, std::vector<TzbTreeNode*>& aOut) {
  for (const auto& child : aNode.fChildren) {
    aOut.push_back(child.get());
    CollectAll(*child, aOut);
  }
}

std::vector<TzbTreeNode*> TzbTreeView::AllNodes() const {
  std::vector<TzbTreeNode*> nodes;
  for (const auto& root : fRoots) {
    nodes.push_back(root.get());
    CollectAll(*root, nodes);
  }
  return nodes;
}

TzbTreeNodeStyle TzbTreeView::NodeStyle(const TzbTreeNode& aNode) const {
  TzbTreeNodeStyle style;
  if (auto* component = dynamic_cast<TzbStateComponent*>(aNode.Data()); component && component->UIStateVisible()) {
    style.Coloured = true;
    const bool active = component->Active();
    style.Colour = active ? zbTreeActiveColour : zbTreeInactiveColour;
    if (component->SavedActive() != 0 && !active) style.Colour = zbTreeSavedActiveFailedColour;
  }
  style.Bold = aNode.Parent() == nullptr;
  style.Highlighted = &aNode == fSelected;
  return style;
}

void TzbTreeView::Repaint() {
  ++fPaintCount;
  if (OnRepaint) OnRepaint();
}
