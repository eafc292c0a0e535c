#include "tests/support/invariants.h"

#include <string_view>
#include <tuple>
#include <utility>

#include "tests/support/document_builder.h"
#include "tests/support/recording_host.h"

namespace amdel8::test {
namespace {

// A new stream decompresses the member again, so doing that at every archive takes quadratic time.
// Beyond this many, the point is restored into the same stream.
constexpr int kRestoresIntoNewStream = 24;

std::u16string ReadArchiveByArchive(RecordingHost& host) {
  host.behaviour.archive_answer = 1;
  host.Open();
  for (int restores = 0; !host.ended();) {
    const ResumePoint before = host.Save();
    host.Read();
    const ResumePoint after = host.Save();
    const auto order = std::tie(after.member_index, after.read_position) <=>
                       std::tie(before.member_index, before.read_position);
    Require(std::is_gteq(order), "reading never moves backwards");
    // Standing still is the report of damage, which a new stream would only repeat.
    if (std::is_eq(order) || host.ended()) continue;

    if (++restores <= kRestoresIntoNewStream) host.Open();
    host.Restore(after);
  }
  return host.TakeText();
}

}  // namespace

std::u16string CheckInvariants(std::string member_bytes) {
  const bool short_reads_succeed = member_bytes.size() % 2 == 0;  // Tries hosts of both kinds.
  RecordingHost host({{"a.iwa", std::move(member_bytes)}, Iwa("b.iwa", {Storage("next")})});
  host.behaviour.records_calls = false;
  host.behaviour.short_reads_succeed = short_reads_succeed;

  std::u16string text = host.ReadToEnd();
  Require(ReadArchiveByArchive(host) == text, "suspending and restoring gives the same text");

  constexpr std::u16string_view kNext = u"next\n";
  Require(text.ends_with(kNext), "the text of the next member arrives");
  text.resize(text.size() - kNext.size());
  return text;
}

}  // namespace amdel8::test
