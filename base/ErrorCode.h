// Results of base operations: 0 success, a small code, or the address of a message text the program
// made itself. Pointer-sized so that a text address fits.
#pragma once
#include <cstdint>

using EErrorCode = intptr_t;

constexpr EErrorCode ErrNotImplemented = -1;
constexpr EErrorCode ErrSuccess = 0;
constexpr EErrorCode ErrGeneral = 1;
constexpr EErrorCode ErrAborted = 2;
constexpr EErrorCode ErrInvalidParameter = 3;
constexpr EErrorCode ErrTimeout = 4;
constexpr EErrorCode ErrPending = 5;
constexpr EErrorCode ErrInProgress = 6;
