#pragma once
// What the block storage uses of the server engine, until the server engine
// supplies it: its exception roots and the per-thread cancellation check.

#include "foundation/zbllException.h"

// The base of the server engine's exceptions.
ZB_DECLARE_ENGINE_EXCEPTION(EzbServerException);

// A server exception that carries an operating-system error.
ZB_DECLARE_EXCEPTION(EzbServerOSException, EzbServerException);

// The seam through which long scans let the server cancel them. The server
// engine installs its check; without one, nothing is checked.
using TzbCheckDeadlineProc = void (*)();
void zbSetCheckDeadline(TzbCheckDeadlineProc aProc) noexcept;
// Raises EzbServerException 15461 when the installed check says the calling
// thread's request is cancelled or out of time.
void zbCheckDeadline();
