/*
 * Stands in for the pooled Hash type: creates plain DoubleValues and counts each clearing.
 */
#include "ValueDoubles.h"

#include "script/machine/ValueTypes.h"

namespace {
void ClearValue(QVTObject* object) { ++static_cast<DoubleValue*>(object)->cleared; }
}  // namespace

const QVTPooledType g_HashPooledType = {
    [] { return static_cast<QVTObject*>(new DoubleValue(qvtObjectHash, u"Hash")); }, ClearValue};
