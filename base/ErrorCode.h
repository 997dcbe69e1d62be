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

// The message of any result: the standard text of -1 to 6; the text itself when the value is a message
// text of the program; otherwise "未知のエラーコードです。" (followed by the value when it lies outside
// 7..0xFFFF). Never fails. A number text lives until the calling thread's next call.
const char* GetErrorMessage(EErrorCode code);

// Returns a text composed at run time as a result and marks it as a message text of the program, so
// that GetErrorMessage takes it for one. Its buffer must outlive the result, as for any message text.
// Texts in the read-only data of the executable or of a loaded module (literals) need no mark.
EErrorCode ErrorTextCode(const char* text);
