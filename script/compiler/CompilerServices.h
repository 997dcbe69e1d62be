// What the compiler library lends the script machine, which may not include it: the source stream that
// String's Separate tokenises with and the constant evaluator behind String's Calculate. The process
// entry and the tests call RegisterCompilerServices once at start; calling it again changes nothing.
#pragma once

void RegisterCompilerServices();
