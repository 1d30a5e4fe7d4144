#pragma once
// The small file functions the server engine uses to delete, rename and name
// files, and the largest file a volume can hold.

#include <cstdint>
#include <string>

#include "storage/zbsrServerServices.h"

ZB_DECLARE_EXCEPTION(EzbFileManagementException, EzbServerOSException);

// Names are found without regard to case, as tables are named. Failures
// raise EzbFileManagementException 15393 / 15394 carrying the errno; a name
// that matches several entries differing only in case raises 10009.
void zbDeleteFile(const std::string& aFileName);
// The same for a name spelled as the folder records it (one the caller made
// itself): no lookup of its case.
void zbDeleteFileAsRecorded(const std::string& aFileName);
// Refuses to replace an existing aNewName.
void zbMoveFile(const std::string& aOldName, const std::string& aNewName);
// aDir + "/" + aName; no separator when aDir is empty or already ends with one.
std::string zbJoinPath(const std::string& aDir, const std::string& aName);
std::string zbMakeFileName(const std::string& aName, const std::string& aExt);
// The largest file size in bytes the volume holding aPath allows (aPath need
// not exist yet: its nearest existing folder is asked); 0 when unknown.
int64_t zbCalcMaxFileSize(const std::string& aPath);
