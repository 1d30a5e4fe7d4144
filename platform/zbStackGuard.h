#pragma once
// How much of the calling thread's stack is left. The recursive walks over
// what clients send (statements, expressions, sub-queries) check it once a
// level and stop with an error of their own while a safety margin remains,
// so that no input overflows a thread's stack, whatever stack it was given.

#include <cstddef>

// What a check keeps in reserve: the frames that may run between two checks
// of a walk, and raising and handling its error. The address checker's
// frames are several times larger than those of a plain build.
#if defined(ZB_ADDRESS_SANITIZER)
inline constexpr size_t kZbStackSafetyMargin = size_t{256} << 10;
#else
inline constexpr size_t kZbStackSafetyMargin = size_t{64} << 10;
#endif

// The size of the calling thread's stack, 0 when the system does not tell.
// Found once a thread (pthread_getattr_np; the main thread's comes from its
// stack limit).
size_t zbThreadStackSize() noexcept;

// The bytes between the caller's frame and the low end of its thread's
// stack; SIZE_MAX when the bounds are unknown.
size_t zbStackRemaining() noexcept;

// Less than aReserve of the thread's stack is left.
inline bool zbStackLow(size_t aReserve = kZbStackSafetyMargin) noexcept { return zbStackRemaining() < aReserve; }

// The stack of the threads that run clients' statements (the transports'
// server threads): enough for statements nested as deep as the SQL layer
// admits (1,000 levels of parentheses, sub-queries or joins) in every
// build. The address checker's build stays below 64 MiB: on a larger stack
// it stops clearing its marks of the stack when an exception is raised
// and reports false errors after it.
#if defined(ZB_ADDRESS_SANITIZER)
inline constexpr size_t kZbStatementThreadStackSize = size_t{48} << 20;
#else
inline constexpr size_t kZbStatementThreadStackSize = size_t{32} << 20;
#endif
