/*
 * Checks how the filter finds storages in a member's uncompressed data, and what it sends when
 * that data is damaged or too large. An archive is a varint length, a header of that length with
 * an entry for each payload, then the payloads end to end. Each test builds such bytes and
 * compares the text, the calls or the saved state. Many rows put a sound storage after the damage,
 * whose text shows where the walk goes on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amdel8/filter.h"
#include "tests/support/invariants.h"
#include "tests/support/recording_host.h"

namespace amdel8::test {
namespace {

std::u16string TextOf(const std::string& data) { return CheckInvariants(Chunks(data)); }

TEST(ArchiveWalker, LeavesOutEveryStorageAfterKindOneOrFourUntilTheNextPlaceholder) {
  // The payload of type 2002 holds a storage's bytes and comes under kind 2, where a storage would
  // be sent, so its type alone keeps it out. Placeholder(0) straight after Placeholder(1) shows
  // that the latest kind decides.
  const std::vector<Payload> payloads = {
      Storage("start"), Placeholder(1), Storage("no"),   {3000, Storage("no").bytes},
      Storage("no"),    Placeholder(2), Storage("two"),  {2002, Storage("no").bytes},
      Placeholder(4),   Storage("no"),  Placeholder(3),  Storage("three"),
      Placeholder(1),   Placeholder(0), Storage("zero"), Placeholder(4)};
  EXPECT_EQ(CheckInvariants(Iwa("", payloads).bytes), u"start\ntwo\nthree\nzero\n");
  EXPECT_EQ(TextOf(Archive(payloads)), u"start\ntwo\nthree\nzero\n");
}

TEST(ArchiveWalker, TakesTheLastWholeAndValidKindOfAPlaceholder) {
  // Tag 10 is field 2 as a varint, the kind. A 7 is no valid kind, so "10 01 10 07" keeps the 1.
  // The last byte of the long varint adds 0x10 << 28, which is 2^32, and so drops out.
  const struct {
    const char* payload;
    int32_t kind;
  } rows[] = {
      {"", 0},
      {"10 07", 0},
      {"10 01 10 07", 1},
      {"10 04 10 02", 2},
      {"10 81 80 80 80 10", 1},  // Only the low 32 bits count.
      {"12 01 01", 0},           // The wrong wire type.
      {"00 10 01", 0},           // After a zero tag.
      {"10 01 10", 1},
      {"10 81", 0},
      {"10 01 0a 05 0a", 1},        // Before a base that breaks off.
      {"0a 01 0a 10 01", 0},        // After a base that is broken inside.
      {"4b 08 01 4c 10 01 10", 1},  // After a group.
  };
  for (const auto& row : rows) {
    const std::string data = Archive({Placeholder(3), {kPlaceholderType, Hex(row.payload)}});
    RecordingHost host({{"a.iwa", Chunks(data + Archive({}))}});
    // Suspends the read at the end of the first archive, with the empty one still to come, so that
    // the kind is saved in the middle of the member.
    host.behaviour.archive_answer = 1;
    host.Read();
    EXPECT_EQ(host.Save().placeholder_kind, row.kind) << row.payload;
  }
}

TEST(ArchiveWalker, EmitsTheWholeStringsOfAStorageUpToAnyBreak) {
  const std::string ok = Storage("ok").bytes;
  const std::string more = Storage("more").bytes;
  // Tag 1a is field 3, a string. An empty one sends nothing. One that claims 8 bytes where 3 are
  // left ends the text of its payload, but the strings before it still count.
  const struct {
    const char* name;
    std::string payload;
    std::u16string text;
  } rows[] = {
      {"no strings", "", u""},
      {"other fields between", ok + Hex("20 01 68 01 1a 00") + more, u"ok\nmore\n"},
      {"required field missing", ok + Hex("2a 02 0a 00") + more, u"ok\nmore\n"},
      {"string cut short", ok + Hex("1a 08 78 79 7a"), u"ok\n"},
      {"long string cut short", ok + Hex("1a 7f") + std::string(100, 'x'), u"ok\n"},
      {"table broken inside", ok + Hex("2a 01 0a") + more, u"ok\n"},
      {"end-group tag", ok + Hex("0c") + more, u"ok\n"},
      {"endless groups", ok + std::string(100000, '\x4b') + more, u"ok\n"},
  };
  for (const auto& row : rows) {
    // The last storage shows that the first neither reads into it nor lingers. The payload comes
    // twice, as the second is parsed otherwise once the first was damaged.
    const Payload payload = {kStorageType, row.payload};
    EXPECT_EQ(TextOf(Archive({payload, payload, Storage("end")})), row.text + row.text + u"end\n")
        << row.name;
  }
}

TEST(ArchiveWalker, UsesAHeaderAsFarAsItsFieldsAreWhole) {
  const std::string a = Storage("a").bytes;
  const std::string entry = HeaderEntry(kStorageType, a.size());
  // In an entry, field 1 is the type and field 3 the length: `08 d1 0f 18 03` is type 2001 with 3
  // bytes, the size of `a`. An entry wrongly counted would move the start of the next archive and
  // could lose "end".
  const struct {
    const char* name;
    std::string header;
    std::string payloads;
    std::u16string text;
  } rows[] = {
      {"no entries", Hex("08 01"), "", u""},
      {"entry without type or length", Hex("12 00") + entry, a, u"a\n"},
      {"break after an entry", Hex("08 01") + entry + Hex("0f") + entry, a, u"a\n"},
      {"entry cut after its length", Hex("12 09 08 d1 0f 18 03"), a, u"a\n"},
      {"entry cut in its length", entry + Hex("12 06 08 d1 0f 18 83"), a, u"a\n"},
      {"entry that reads into the next", entry + Hex("12 04 08 d1 0f 18") + entry, a, u"a\n"},
      {"entries of other wire types", Hex("10 05 15 01 02 03 04") + entry, a, u"a\n"},
      {"entry inside a group", Hex("13") + entry + Hex("14") + entry, a, u"a\n"},
      {"groups nested 100 deep", Repeat(Hex("0b"), 100) + Repeat(Hex("0c"), 100) + entry, a,
       u"a\n"},
      {"groups nested 101 deep", Repeat(Hex("0b"), 101) + Repeat(Hex("0c"), 101) + entry, "", u""},
      {"end-group tag after an entry", entry + Hex("0c") + entry, a, u"a\n"},
      {"end-group tag in an entry", BytesField(2, Hex("08 d1 0f 18 03 0c 18 07")), a, u"a\n"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(TextOf(Archive(row.header, row.payloads) + Archive({Storage("end")})),
              row.text + u"end\n")
        << row.name;
  }
}

TEST(ArchiveWalker, TakesTheLow32BitsOfAHeaderLengthOfUpToEightBytes) {
  // The entry is the 7 bytes `12 05 08 d1 0f 18 03`, and 7 is what both lengths below hold in
  // their low 32 bits.
  const std::string rest = HeaderEntry(kStorageType, 3) + Storage("a").bytes;
  // The fifth byte adds 0x70 << 28, which is 7 * 2^32, and the later ones lie higher still.
  EXPECT_EQ(TextOf(Hex("87 80 80 80 f0 ff ff 7f") + rest), u"a\n");
  // A plain 7, but spread over nine bytes, which is one too many.
  EXPECT_EQ(TextOf(Hex("87 80 80 80 80 80 80 80 00") + rest), u"");
}

TEST(ArchiveWalker, PassesOverTheRestOfAMemberWhoseFramingIsBroken) {
  const std::string lost = Archive({Storage("lost")});
  // The first entry claims far more than there is. The second entry and the archive behind it are
  // sound, so a walk that skipped or wrapped the first length could send their text.
  const auto payload_of = [&lost](uint32_t type, uint64_t length) {
    return Archive(HeaderEntry(type, length) + HeaderEntry(kStorageType, 6),
                   Storage("lost").bytes) +
           lost;
  };
  const std::pair<const char*, std::string> rows[] = {
      {"header length zero", Hex("00") + lost},
      {"header length cut short", Hex("80")},
      {"header length one too large", Varint(lost.size() + 1) + lost},
      {"header length 2^32 - 1", Varint(0xFFFFFFFF) + lost},
      {"payload one too long", Archive(HeaderEntry(kStorageType, 7), Storage("lost").bytes)},
      {"payload of 2^31 bytes", payload_of(kStorageType, 0x80000000)},
      {"other payload of 2^32 - 1 bytes", payload_of(3000, 0xFFFFFFFF)},
  };
  for (const auto& [name, broken] : rows) {
    RecordingHost host({{"a.iwa", Chunks(Archive({Storage("kept")}) + broken)}});
    host.Read();
    // The one 129(4) is "kept". The second 5(11,0) ends the broken archive, and no 20(9) comes:
    // broken framing is not reported as a read error.
    EXPECT_EQ(host.TakeCalls(), "open(0) close(0) 129(4) 2(5) 5(11,0) 5(11,0) 5(2,0)") << name;
  }
}

// Each of these embeds more empty messages than the arena may hold, at some 25 bytes or more each.
TEST(ArchiveWalker, ReportsAMessageTooLargeToParseAndReadsOnAfterIt) {
  // Each empty message takes two bytes, so this is some 8 MB of input, well below the size limit
  // of a payload. It is the arena that runs out.
  const std::string greedy = BytesField(5, Repeat(BytesField(1, ""), 4'000'000));
  // Path elements, in a line end of the shape that the placeholder's base refines.
  const std::string greedy_path = BytesField(
      1, BytesField(1, BytesField(4, BytesField(1, Repeat(BytesField(1, ""), 4'000'000)))));
  const std::string greedy_entry = BytesField(
      2, VarintField(1, 3000) + VarintField(3, 0) + Repeat(BytesField(4, ""), 4'000'000));
  const std::string before = Archive({Storage("before")});
  const std::string after = Archive({Storage("after")});
  // Unlike a damaged storage, one that overfills the arena sends none of its strings, not even the
  // "lost" before the greedy field.
  const struct {
    const char* name;
    std::string archive;
  } rows[] = {
      {"storage", Archive({{kStorageType, Storage("lost").bytes + greedy}})},
      // Its kind counts as 0, which leaves the next storage in.
      {"placeholder",
       Archive({Placeholder(1), {kPlaceholderType, Placeholder(1).bytes + greedy_path}})},
      {"header entry", Archive(VarintField(1, 1) + greedy_entry, "")},
  };
  for (const auto& row : rows) {
    RecordingHost host({{"a.iwa", Chunks(std::string(before).append(row.archive).append(after))}});
    host.Read();
    EXPECT_EQ(host.TakeText(), u"before\nafter\n") << row.name;
    const std::string calls = host.TakeCalls();
    // This allows one report at most, and the next check demands one, right after an archive's
    // end.
    EXPECT_EQ(calls.find("20(9)"), calls.rfind("20(9)")) << row.name << ": " << calls;
    EXPECT_NE(calls.find("5(11,0) 20(9)"), std::string::npos) << row.name << ": " << calls;
    // A single `Read` came this far, so the report did not suspend reading.
    EXPECT_TRUE(host.ended()) << row.name;
  }
}

TEST(ArchiveWalker, ParsesAtMost64MiBOfAHeaderOrPayload) {
  // Pads `last` with an unknown field so that it ends exactly at the limit.
  const auto up_to_limit = [](const std::string& last) {
    // The 5 bytes are the field's own: one for the tag, 13 << 3 | 2 = 106, and four for the
    // length, which lies between 2^21 and 2^28.
    return BytesField(13, std::string(kMaxMessageSize - 5 - last.size(), '\0')) + last;
  };
  // Large chunks, because AddressSanitizer copies the buffer whenever it grows.
  const auto text_of = [](const std::string& data) {
    return RecordingHost({{"a.iwa", Chunks(data, size_t{32} << 20)}}).ReadToEnd();
  };
  const std::string in = Storage("in").bytes;
  const std::string out = Storage("out").bytes;
  const std::string end = Archive({Storage("end")});

  // `out` starts at the first byte past the limit. It is not parsed, but the walk must still pass
  // over it to reach `end`.
  const std::string long_payload = Archive({{kStorageType, up_to_limit(in) + out}});
  EXPECT_EQ(text_of(long_payload + end), u"in\nend\n");

  // The second entry lies past the limit. If it were parsed, it would claim the bytes of `end` as
  // a payload of type 3000, and their text would be lost.
  const std::string long_header = Archive(
      up_to_limit(HeaderEntry(kStorageType, in.size())) + HeaderEntry(3000, end.size()), in);
  EXPECT_EQ(text_of(long_header + end), u"in\nend\n");
}

}  // namespace
}  // namespace amdel8::test
