// The script tests' stand-in for the machine's object records, which the execution image's spaces
// use. Delete this file together with tests/script/ObjectRecordDouble.cpp.
#include "../../tests/script/ObjectRecordDouble.cpp"
