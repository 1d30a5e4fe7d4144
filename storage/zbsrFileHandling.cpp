/*
 * Deletes, renames and names files for the storage code, turning operating system errors into file
 * management exceptions. Deleting and moving first look up the spelling that the folder holds,
 * unless the caller vouches for it.
 */
#include "storage/zbsrFileHandling.h"

#include "platform/zbFile.h"

namespace {

// Gives "/a" for "/a/b", "/" for "/a" and an empty string for a bare name. Keeping the root slash
// lets zbCalcMaxFileSize stop at "/".
std::string FolderPart(const std::string& aPath) {
  const size_t slash = aPath.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return aPath.substr(0, slash == 0 ? 1 : slash);
}

std::string NamePart(const std::string& aPath) {
  const size_t slash = aPath.find_last_of('/');
  return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

// A name that matches several files or folders differing only in case is
// refused by the name layer; it becomes 10009 naming them, since the OS
// error alone would not say which entries collide.
void RaiseIfAmbiguous(const EOSError& aError) {
  if (aError.ErrorCode != static_cast<uint32_t>(zbFileNameAmbiguousError)) return;
  throw EzbFileManagementException(zbErr::NameNotUnique, "%s %s",
                                   {zbErrorCodeToText(zbErr::NameNotUnique), aError.Message()});
}

}  // namespace

namespace {

void DeleteFile(const std::string& aFileName, bool aAsRecorded) {
  try {
    zbRemoveFile(aAsRecorded ? aFileName : zbResolveFileNameCase(aFileName));
  } catch (const EOSError& e) {
    RaiseIfAmbiguous(e);
    // The errno is not among the arguments of the exception below, so it is set as the last OS
    // error first.
    zbSetLastOSError(e.ErrorCode);
    throw EzbBaseException::CreateOSErrorFmt<EzbFileManagementException>(
        zbErr::DeleteFileFailed, "DeleteFile (\"%s\")", {aFileName});
  }
}

}  // namespace

void zbDeleteFile(const std::string& aFileName) { DeleteFile(aFileName, false); }
void zbDeleteFileAsRecorded(const std::string& aFileName) { DeleteFile(aFileName, true); }

// With "Customers" on disk, a move to "CUSTOMERS" resolves both names to "Customers". The
// requested last part is then put back on the resolved folder, or the file would be renamed to
// itself.
void zbMoveFile(const std::string& aOldName, const std::string& aNewName) {
  try {
    const std::string oldName = zbResolveFileNameCase(aOldName);
    std::string newName = zbResolveFileNameCase(aNewName);
    // A change of letter case only: the same file under its new spelling.
    if (newName == oldName) newName = zbJoinPath(FolderPart(newName), NamePart(aNewName));
    zbRenameFile(oldName, newName);
  } catch (const EOSError& e) {
    RaiseIfAmbiguous(e);
    zbSetLastOSError(e.ErrorCode);
    throw EzbBaseException::CreateOSErrorFmt<EzbFileManagementException>(
        zbErr::RenameFileFailed, "RenameFile (from \"%s\" to \"%s\")", {aOldName, aNewName});
  }
}

std::string zbJoinPath(const std::string& aDir, const std::string& aName) {
  if (aDir.empty() || aDir.back() == '/') return aDir + aName;
  return aDir + "/" + aName;
}

// The dot is added here, so aExt comes without one.
std::string zbMakeFileName(const std::string& aName, const std::string& aExt) {
  return aName + "." + aExt;
}

int64_t zbCalcMaxFileSize(const std::string& aPath) {
  // The loop climbs one folder at a time until something exists: with just "/data" present,
  // "/data/new/T" is answered for "/data". It needs an absolute path to end at "/".
  std::string path = zbExpandFileName(aPath);
  while (!zbFileExists(path) && path != "/") path = FolderPart(path);
  return zbVolumeMaxFileSize(path);
}
