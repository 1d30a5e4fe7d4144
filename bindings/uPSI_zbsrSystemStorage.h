#pragma once
// What scripts see of the system storage: the database wrapper, the
// server's system database and the cursor wrapper over one of its tables.
//
// The wrapper's script operations are its raising forms (_First, _Post ...),
// so a failing one raises into the script; Eof, Bof and FieldCount ask the
// wrapper's interface forms and raise for a failing code; cwCheck raises the
// engine's error for a code other than 0.
//
// Wrappers are counted objects. One a script makes or gets from GetTable is
// held by a counted reference that belongs to the script's run: a script's
// Free ends the script's use of it, and the reference goes when the run ends
// (zbReleaseScriptCursorWrappers), closing the cursor when the wrapper owns
// it. The system database bound to a page is the page's host's to free.

#include "script/zbscrBinding.h"

class TzbScriptExec;

extern const TzbBindingUnit kuPSI_zbsrSystemStorageUnit;

// Drops the references the runs of aExec hold on cursor wrappers; a host
// calls it when the run ends, before it frees the databases of the run.
void zbReleaseScriptCursorWrappers(const TzbScriptExec* aExec);
