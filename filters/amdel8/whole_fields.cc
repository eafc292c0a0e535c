#include "filters/amdel8/whole_fields.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <cstdint>

#include "amdel8/filter.h"

namespace amdel8 {
namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

int ParsedSize(Bytes bytes) {
  return static_cast<int>(std::min<uint64_t>(bytes.size(), kMaxMessageSize));
}

int SizeOfWholeFields(Bytes bytes) {
  CodedInputStream input(bytes.data(), ParsedSize(bytes));
  int size = 0;
  // The skipper refuses the zero tag that stands for the end of the bytes.
  while (WireFormatLite::SkipField(&input, input.ReadTag())) size = input.CurrentPosition();
  return size;
}

}  // namespace

bool ParseWholeFields(Bytes bytes, google::protobuf::MessageLite* message, bool expected) {
  const int size = ParsedSize(bytes);
  if (expected) {
    const int whole = SizeOfWholeFields(bytes);
    return message->ParsePartialFromArray(bytes.data(), whole) && whole == size;
  }
  if (message->ParsePartialFromArray(bytes.data(), size)) return true;
  // A break inside an embedded message leaves every field whole, and the parse as it would be done
  // over: only a shorter run of whole fields is parsed again.
  const int whole = SizeOfWholeFields(bytes);
  if (whole < size) message->ParsePartialFromArray(bytes.data(), whole);
  return false;
}

void ForEachEmbedded(Bytes bytes, int number, const std::function<bool(Bytes)>& visit) {
  const uint32_t wanted =
      WireFormatLite::MakeTag(number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
  const int end = ParsedSize(bytes);
  CodedInputStream input(bytes.data(), end);
  // Tested first, as reading the zero tag that stands for the end is slow.
  while (input.CurrentPosition() < end) {
    const uint32_t tag = input.ReadTag();
    if (tag != wanted) {
      if (!WireFormatLite::SkipField(&input, tag)) return;
      continue;
    }
    int claimed = 0;
    if (!input.ReadVarintSizeAsInt(&claimed)) return;
    const int start = input.CurrentPosition();
    const int size = std::min(claimed, end - start);
    if (!visit(bytes.subspan(start, size)) || !input.Skip(claimed)) return;
  }
}

}  // namespace amdel8
