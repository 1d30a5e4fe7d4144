#pragma once
// The folder selection of the settings pages: a path prompt of the dialog
// service that starts from the folder chosen last (the program's folder at
// first). Main thread only, as all dialogs.

#include <string>

class TzbBrowseFolderDialog {
 public:
  std::string Title;
  std::string DirName;

  // True and DirName the chosen folder when one was given; otherwise
  // DirName keeps its value. Either way the remembered folder becomes
  // DirName.
  bool Execute();
};

// The folder the next prompt starts from.
std::string zbBrowseFolderRemembered();

// Counted: the first install remembers the program's folder, the last
// uninstall forgets it.
void zbInstallBrowseFolder();
void zbUninstallBrowseFolder();

class TzbBrowseFolderUnit {
 public:
  TzbBrowseFolderUnit() { zbInstallBrowseFolder(); }
  ~TzbBrowseFolderUnit() { zbUninstallBrowseFolder(); }
  TzbBrowseFolderUnit(const TzbBrowseFolderUnit&) = delete;
  TzbBrowseFolderUnit& operator=(const TzbBrowseFolderUnit&) = delete;
};
