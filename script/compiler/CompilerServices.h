// What the compiler library lends the script machine, which may not include it: the source stream that
// String's Separate tokenises with. The process entry and the tests call RegisterCompilerServices once
// at start; calling it again changes nothing.
#pragma once

void RegisterCompilerServices();
