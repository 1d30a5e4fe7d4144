#pragma once
// The two locks that keep instances apart: the server lock (one server per
// home directory, hence one system database and settings store) and the
// window lock (one window per user and home directory). Each is a lock file
// opened with the exclusive share mode, so a second open of the same file,
// in this process or another, is refused as "file in use"; that refusal
// means the lock is taken. Both are held until the program's run ends, which
// removes the window lock's file again (zbRemoveProgramLocks; tests call
// zbReleaseProgramLocks).
//
// The server lock is "<home>/.server.lock"; the window lock lies in the
// runtime folder of the local sockets (per user), named after the home
// directory, so instances of other users do not see it.

#include <string>

inline constexpr const char* zbServerRunningText = "Another instance of ZorbeDB Server is already running";
inline constexpr const char* zbTrayRunningText = "The tray icon for this instance is already active.";
inline constexpr const char* zbServerLockErrorText = "Could not create server mutex, error code: ";
inline constexpr const char* zbTrayLockErrorText = "Could not create tray icon mutex, error code: ";

// The home directory (with zbAppSubFolder) with every ":", "\" and "/"
// made "_".
std::string zbServerMutexName();
std::string zbServerLockFileName();
std::string zbTrayLockFileName();

// Take the lock or raise Exception with the texts above (taken: the
// "already" text; any other failure: the error text and errno in decimal).
// Taking a lock this process already holds is refused as taken.
void zbCreateServerMutex();
void zbCreateTrayMutex();

// Tests only: lets go of both locks.
void zbReleaseProgramLocks();
// A clean end: releases the locks, removing the window lock's file and the
// runtime folder, when this process made it and nothing else lies in it.
void zbRemoveProgramLocks();
