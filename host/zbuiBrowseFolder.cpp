#include "host/zbuiBrowseFolder.h"

#include <mutex>

#include "host/zbuiDialogService.h"
#include "platform/zbSystem.h"

namespace {

std::mutex gLock;
int gInstallCount = 0;
std::string gRemembered;

void Remember(const std::string& aFolder) {
  std::lock_guard<std::mutex> guard(gLock);
  gRemembered = aFolder;
}

}  // namespace

bool TzbBrowseFolderDialog::Execute() {
  std::string path = zbBrowseFolderRemembered();
  // A folder browser never answers with no folder: an empty typed path is
  // no choice.
  const bool chosen = zbDialogService().PromptPath(Title, path) && !path.empty();
  if (chosen) DirName = path;
  Remember(DirName);
  return chosen;
}

std::string zbBrowseFolderRemembered() {
  std::lock_guard<std::mutex> guard(gLock);
  return gRemembered;
}

void zbInstallBrowseFolder() {
  std::lock_guard<std::mutex> guard(gLock);
  if (++gInstallCount == 1) gRemembered = zbProgramFolder();
}

void zbUninstallBrowseFolder() {
  std::lock_guard<std::mutex> guard(gLock);
  if (gInstallCount == 0 || --gInstallCount != 0) return;
  gRemembered.clear();
}
