// Programs the fuzz targets of the script machine run against: compiled once from source into an
// image (the context target loads saved states of its program into it).
#pragma once
#include <cstdint>

#include "script/compiler/Compiler.h"
#include "script/compiler/SourceStream.h"
#include "script/machine/ExecutionImage.h"

// Globals, a structure with a member function, loops, a Try block and an Exit inside a called
// function and inside a handler, so that a run stops at several places with frames of every kind
// on the stack.
inline const char16_t kStoppingProgram[] =
    u"Structure Point\n  Integer x := 1\n  Integer y := 2\nEndStruct\n"
    u"Integer counter := 0\nArray items\nString label := \"saved\"\n"
    u"Function Point::sum()\n  Return this.x + this.y\nEndFunc\n"
    u"Function step(Integer n)\n  Point p\n  p.x := n\n  Real scale := 1.5\n  counter += p.sum()\n"
    u"  Exit()\n  Return counter\nEndFunc\n"
    u"Function main()\n  String text := \"start\"\n  Hash table\n  Reference r := counter\n"
    u"  For i := 1 To 3\n    items += i\n    table[\"k\" + String(i)] := i * 2\n    Try\n      step(i)\n"
    u"      Throw (i, \"thrown\")\n    Catch (Integer code, String message)\n      text += message\n"
    u"      r += code\n      Exit()\n    EndTry\n  Next\n  Return text\nEndFunc\n";

// Compiles and links the source into the image; false when it does not compile.
inline bool CompileFuzzProgram(QVTExecutionImage* image, const char16_t* source) {
  QVTCompiler compiler;
  if (compiler.Initialize(image, "fuzz.qvs") != ErrSuccess) return false;
  QVTSourceStream stream(source);
  if (compiler.CompileSource(&stream, "fuzz.qvs") != ErrSuccess || compiler.errorCount != 0) return false;
  if (compiler.EndCompile() != ErrSuccess) return false;
  return image->ResolveLinks() == nullptr;
}
