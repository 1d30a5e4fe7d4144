#pragma once
// The ncurses side of the terminal UI: one screen session, the colours of
// the tree, and the drawing and key handling of any model form (a page or
// a dialog): each visible control on its lines by kind, the focus on one
// reachable control, and keys turned into the control's user-side calls.
//
// Threads: the thread that runs the window's loop only.

#include <cstdint>
#include <string>
#include <vector>

#include "host/zbuiControls.h"
#include "host/zbuiTreeView.h"

struct TzbTerminalRect {
  int Top = 0;
  int Left = 0;
  int Height = 0;
  int Width = 0;
};

// A caption without its accelerator marks ("&&" stays one "&").
std::string zbStripAccelerator(const std::string& aCaption);
// The accelerator's letter in lower case, 0 when there is none.
char zbAcceleratorKey(const std::string& aCaption);
// aText cut into lines at CR, LF and CR LF, each at most aWidth wide.
std::vector<std::string> zbWrapText(const std::string& aText, int aWidth);

class TzbTerminalScreen {
 public:
  // Starts the ncurses session on the process's terminal; Active tells
  // whether that worked.
  TzbTerminalScreen();
  ~TzbTerminalScreen();
  TzbTerminalScreen(const TzbTerminalScreen&) = delete;
  TzbTerminalScreen& operator=(const TzbTerminalScreen&) = delete;

  bool Active() const noexcept { return fActive; }
  int Rows() const;
  int Columns() const;

  // The next key, -1 when none came within aTimeoutMs.
  int ReadKey(uint32_t aTimeoutMs);

  void Clear();
  void Refresh();
  void Beep();
  // aText at (aRow, aColumn), cut at aWidth; aAttributes are ncurses ones.
  void Print(int aRow, int aColumn, const std::string& aText, int aWidth, unsigned aAttributes = 0);
  void FillLine(int aRow, int aColumn, int aWidth, unsigned aAttributes = 0);
  // A framed box with aTitle in its top line, cleared inside.
  void Box(const TzbTerminalRect& aRect, const std::string& aTitle);
  // The attributes that draw a tree node in its style.
  unsigned NodeAttributes(const TzbTreeNodeStyle& aStyle) const;
  unsigned DimAttribute() const;

 private:
  int ColourPair(const TzbRGB& aColour) const;

  struct screen* fScreen = nullptr;
  bool fActive = false;
  bool fColours = false;
  bool f256 = false;
};

// The view of one form: which control has the focus. Draw puts the form's
// visible controls into a rectangle; HandleKey works the focused control.
class TzbTerminalFormView {
 public:
  explicit TzbTerminalFormView(TzbUiForm& aForm) : fForm(aForm) {}

  TzbUiForm& Form() const noexcept { return fForm; }
  void Draw(TzbTerminalScreen& aScreen, const TzbTerminalRect& aRect, bool aFocused);
  // Answers whether the key was used.
  bool HandleKey(int aKey);
  // The lines Draw takes at aWidth columns.
  int LineCount(int aWidth) const;
  // The focused control, nil when none can take the focus.
  TzbUiControl* Focused();
  void FocusNext(int aStep);

 private:
  std::vector<TzbUiControl*> Focusable() const;
  // The lines a control takes on the screen.
  std::vector<std::string> ControlLines(const TzbUiControl& aControl, int aWidth) const;

  TzbUiForm& fForm;
  TzbUiControl* fFocused = nullptr;
  int fScroll = 0;
};
