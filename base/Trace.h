// The library's diagnostic trace: library code reports internal misuse here (a Shift-JIS line ending
// in a line feed). It discards its arguments; nothing may depend on it. The trace file beside it
// (OpenTraceFile, TraceOutput) writes formatted lines on request.
#pragma once

template <class... Args>
inline void TraceMessage(const char* /*format*/, Args&&... /*arguments*/) {}

// Closes the trace file if one is open; given a name, creates that file (replacing an existing one)
// and makes it the trace file.
void OpenTraceFile(const char* name);
// Formats at most 1024 bytes printf-style and writes them to the trace file (flushed), or to the
// debugger output when no trace file is open.
void TraceOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A fault the program lived through (a plug-in that faulted, one that would not load): formatted as
// TraceOutput formats, always sent to the debugger output, and written to the trace file too when
// one is open.
void TraceReport(const char* format, ...) __attribute__((format(printf, 1, 2)));
