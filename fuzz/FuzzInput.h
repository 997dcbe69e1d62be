// The fuzz input read as a stream of little values: bytes, little-endian words, floats from their bits
// and coordinates that are mostly small. Past the end every read gives 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(Byte()) << (8 * i);
    return v;
  }
  int32_t Int() { return int32_t(Word()); }
  float Float() {
    uint32_t v = Word();
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  // A coordinate: mostly small, sometimes a raw word.
  int32_t Coordinate() {
    uint8_t kind = Byte();
    if (kind < 200) return int32_t(int8_t(Byte()));
    return Int();
  }
};
