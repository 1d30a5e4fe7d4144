#pragma once
// What the block storage uses of the server engine: its exception roots (with
// the abstract server objects) and the per-thread cancellation check.

#include "dictionary/zbsdServerServices.h"

// The seam through which long scans let the server cancel them. The server
// engine installs its check; without one, nothing is checked.
using TzbCheckDeadlineProc = void (*)();
void zbSetCheckDeadline(TzbCheckDeadlineProc aProc) noexcept;
// Raises EzbServerException 15461 when the installed check says the calling
// thread's request is cancelled or out of time.
void zbCheckDeadline();
