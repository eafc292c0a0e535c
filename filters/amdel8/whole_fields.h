// Parsing that makes the most of a damaged message.
//
// The runtime's parser notices that a field ran past the end of its message only after it has
// stored the field, completed with whatever lay there. So a failed parse is done over, on the whole
// fields alone.

#ifndef FILTERS_AMDEL8_WHOLE_FIELDS_H_
#define FILTERS_AMDEL8_WHOLE_FIELDS_H_

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <functional>
#include <span>

namespace amdel8 {

using Bytes = std::span<const uint8_t>;

// Replaces the contents of `message` by the fields that are whole before any break in `bytes`, and
// returns whether there was no break. Required fields are not checked. Only the first
// `kMaxMessageSize` bytes (filter.h) are looked at. After a break, trust the message's own fields
// only, not those of embedded messages.
//
// A damaged message is parsed, its whole fields found, and those parsed again where they are fewer.
// Where damage is `expected`, the whole fields are found first, which spares a damaged message its
// first parse and costs a whole one a pass over its own fields.
bool ParseWholeFields(Bytes bytes, google::protobuf::MessageLite* message, bool expected);

// Calls `visit` with the contents of each message embedded as field `number`, until it returns
// false or the bytes break off. The last contents may be cut short. Only the first
// `kMaxMessageSize` bytes are looked at.
void ForEachEmbedded(Bytes bytes, int number, const std::function<bool(Bytes)>& visit);

}  // namespace amdel8

#endif  // FILTERS_AMDEL8_WHOLE_FIELDS_H_
