/*
 * Names UVOObject as the base of UVOFileObject in the class macro.
 */
#include "base/FileObject.h"

UVO_IMPLEMENT_CLASS(UVOFileObject, UVOObject)
