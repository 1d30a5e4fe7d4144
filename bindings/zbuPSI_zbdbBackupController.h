#pragma once
// What scripts see of the backup controller: its option, mode and
// error-action types, its events and the controller itself, and the
// progress texts it shows while it copies.
//
// The two priority properties name a type no unit declares before this
// one, so scripts do not get them. A script's error event gets the error as
// an Exception object that lives for the call only.

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kzbuPSI_zbdbBackupControllerUnit;
