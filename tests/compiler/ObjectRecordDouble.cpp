// The script tests' stand-in for the machine's object records, linked here too because the execution
// image's spaces use them. Delete this file together with tests/script/ObjectRecordDouble.cpp.
#include "../script/ObjectRecordDouble.cpp"
