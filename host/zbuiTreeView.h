#pragma once
// The component tree of the administration window as a model: nodes with
// their text, data (a component or none), children, expanded flag and the
// way each is drawn. The terminal UI draws the visible nodes in order; tests
// read the same nodes and styles.
//
// Selection: Select asks OnChanging first (which may refuse the move), then
// sets the node and fires OnChange. Clearing the tree clears the selection
// without asking.
//
// Threads: main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TzbComponent;

struct TzbRGB {
  uint8_t R = 0;
  uint8_t G = 0;
  uint8_t B = 0;
  bool operator==(const TzbRGB&) const = default;
};

inline constexpr TzbRGB zbTreeActiveColour{0, 128, 0};
inline constexpr TzbRGB zbTreeInactiveColour{255, 0, 0};
// Saved active, but the switch from the saved settings did not complete.
inline constexpr TzbRGB zbTreeSavedActiveFailedColour{255, 128, 64};

class TzbTreeNode {
 public:
  TzbTreeNode(TzbTreeNode* aParent, std::string aText, TzbComponent* aData)
      : fParent(aParent), fText(std::move(aText)), fData(aData) {}
  TzbTreeNode(const TzbTreeNode&) = delete;
  TzbTreeNode& operator=(const TzbTreeNode&) = delete;

  const std::string& Text() const noexcept { return fText; }
  TzbComponent* Data() const noexcept { return fData; }
  TzbTreeNode* Parent() const noexcept { return fParent; }
  // 0 for a root.
  int32_t Level() const noexcept;
  // The root this node lies under (itself for a root).
  TzbTreeNode* Root() noexcept;
  bool Expanded() const noexcept { return fExpanded; }

  int32_t Count() const noexcept { return static_cast<int32_t>(fChildren.size()); }
  TzbTreeNode* Item(int32_t aIndex) const { return fChildren.at(static_cast<size_t>(aIndex)).get(); }
  // The first child whose text equals aText without regard to letter case.
  TzbTreeNode* FindChild(const std::string& aText) const;

 private:
  friend class TzbTreeView;
  TzbTreeNode* fParent;
  std::string fText;
  TzbComponent* fData;
  bool fExpanded = false;
  std::vector<std::unique_ptr<TzbTreeNode>> fChildren;
};

// How a node is drawn: its font colour (the screen's default when not
// Coloured), bold, and the highlight of the selected node.
struct TzbTreeNodeStyle {
  bool Coloured = false;
  TzbRGB Colour;
  bool Bold = false;
  bool Highlighted = false;
};

class TzbTreeView {
 public:
  // The move to aNode is allowed unless aAllow is cleared.
  using TzbChangingEvent = std::function<void(TzbTreeNode* aNode, bool& aAllow)>;
  using TzbChangeEvent = std::function<void(TzbTreeNode* aNode)>;

  TzbTreeView() = default;
  TzbTreeView(const TzbTreeView&) = delete;
  TzbTreeView& operator=(const TzbTreeView&) = delete;

  int32_t RootCount() const noexcept { return static_cast<int32_t>(fRoots.size()); }
  TzbTreeNode* Root(int32_t aIndex) const { return fRoots.at(static_cast<size_t>(aIndex)).get(); }
  TzbTreeNode* AddRoot(std::string aText, TzbComponent* aData = nullptr);
  // Adds aText as the last child of aParent.
  TzbTreeNode* AddChild(TzbTreeNode* aParent, std::string aText, TzbComponent* aData = nullptr);
  void Clear();

  TzbTreeNode* Selected() const noexcept { return fSelected; }
  // Answers whether aNode is now the selected node.
  bool Select(TzbTreeNode* aNode);

  void Expand(TzbTreeNode* aNode);
  void Collapse(TzbTreeNode* aNode);
  void FullExpand();
  void FullCollapse();
  // Expands every node above aNode.
  void MakeVisible(TzbTreeNode* aNode);

  // The nodes a screen shows, top to bottom: the roots and the children of
  // every expanded node.
  std::vector<TzbTreeNode*> VisibleNodes() const;
  // Every node, depth first.
  std::vector<TzbTreeNode*> AllNodes() const;

  // Node captions cannot be edited once set.
  bool ReadOnly() const noexcept { return fReadOnly; }
  void SetReadOnly(bool aValue) noexcept { fReadOnly = aValue; }

  // The node's drawing: a state component shown by state (green active, red
  // inactive, orange when its saved activation did not complete), roots
  // bold, the selected node highlighted.
  TzbTreeNodeStyle NodeStyle(const TzbTreeNode& aNode) const;

  // Asks the screen to draw the tree again (after every expand and
  // collapse, and when states may have changed).
  void Repaint();
  uint64_t PaintCount() const noexcept { return fPaintCount; }

  TzbChangingEvent OnChanging;
  TzbChangeEvent OnChange;
  std::function<void()> OnRepaint;

 private:
  static void CollectVisible(const TzbTreeNode& aNode, std::vector<TzbTreeNode*>& aOut);
  static void CollectAll(const TzbTreeNode& aNode, std::vector<TzbTreeNode*>& aOut);
  static void SetExpandedDeep(TzbTreeNode& aNode, bool aValue);

  std::vector<std::unique_ptr<TzbTreeNode>> fRoots;
  TzbTreeNode* fSelected = nullptr;
  bool fReadOnly = false;
  uint64_t fPaintCount = 0;
};
