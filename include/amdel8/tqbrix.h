// libtqbrix.so, the host's core library: conversion of text.
//
// The module is linked to a library of this name, found as libqabfx.so is (see qabfx.h), and calls
// the constructor, the destructor and `decode` of this class, no others. A host may use the one
// built with the module or its own in its place. Its own must export those three under these names
// and keep to what `decode` promises here. The module makes each decoder itself, on its own stack,
// as declared here, so its own must have exactly this layout: a table of virtual functions and 8
// bytes of state. An exception from `decode` ends the text of the string being converted, and the
// string's end is reported as usual.

#ifndef AMDEL8_TQBRIX_H_
#define AMDEL8_TQBRIX_H_

#include <cstdint>

#pragma GCC visibility push(default)
namespace qev {

// Converts one UTF-8 text, given in runs that may be cut anywhere, to UTF-16.
class UTF8Decoder {
 public:
  UTF8Decoder();
  virtual ~UTF8Decoder();

  // Converts the next `length` bytes and returns the number of units written to `out`. Units beyond
  // `capacity` are dropped.
  //
  // A capacity of `length` is always enough. To that end, a run that stops before the last byte of
  // a four-byte character already yields the high surrogate; if that byte never comes, the lone
  // surrogate is what stands for the character. Every other ill-formed sequence becomes one U+FFFD,
  // except that the mark for a character cut by the previous run gives way to the text of this run
  // if there is no room for both.
  //
  // There is no call for the end of the text, so a character that the last run leaves unfinished
  // after one or two of its bytes yields nothing, and one left after three of four bytes yields its
  // lone high surrogate.
  int32_t decode(uint16_t* out, int32_t capacity, const uint8_t* in, int32_t length);

 private:
  // A character of which only the first bytes have been seen.
  struct OpenCharacter {
    uint32_t bits = 0;
    uint8_t missing = 0;  // Bytes still to come; 0 between characters.
    uint8_t lowest = 0;   // The range in which the next of them must lie.
    uint8_t highest = 0;
    bool high_surrogate_sent = false;

    static OpenCharacter StartingWith(uint8_t lead);
    bool Accepts(uint8_t byte) const;
    void Add(uint8_t byte);
  };

  OpenCharacter open_;
};

}  // namespace qev
#pragma GCC visibility pop

#endif  // AMDEL8_TQBRIX_H_
