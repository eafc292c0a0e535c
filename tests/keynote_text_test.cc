// The built program, run as a user runs it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/document_builder.h"
#include "tests/support/document_files.h"

namespace amdel8::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::MatchesRegex;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// `count` empty messages embedded as field `number`, each of which the runtime allocates.
std::string EmptyMessages(int number, size_t count) {
  return Repeat(BytesField(number, ""), count);
}

class KeynoteText : public testing::Test {
 protected:
  struct Result {
    int status;
    std::string out;
    std::string err;
  };

  KeynoteText() {
    fs::create_directories(folder_);
    WriteZip(folder_ / "good.key", {Iwa("a.iwa", {Storage("good")})});
  }
  ~KeynoteText() override { fs::remove_all(folder_); }

  // Runs a shell command in the test's folder, with the program as `keynote-text`.
  Result Shell(const std::string& command) const {
    const std::string line = "cd '" + folder_.string() + "' && PATH='" +
                             fs::path(KEYNOTE_TEXT).parent_path().string() + "':$PATH && { " +
                             command + "; } >out 2>err";
    const int status = std::system(line.c_str());
    return {WEXITSTATUS(status), ReadFile(folder_ / "out"), ReadFile(folder_ / "err")};
  }

  void ExpectText(const std::string& command, const std::string& text) const {
    SCOPED_TRACE(command);
    const Result result = Shell(command);
    EXPECT_EQ(result.out, text);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }

  // Expects one line of error that matches `cause`, `text`, and the text of a document after it.
  void ExpectError(const std::string& document, const std::string& cause,
                   const std::string& text = "") const {
    SCOPED_TRACE(document);
    const Result result = Shell("keynote-text " + document + " good.key");
    EXPECT_EQ(result.out, text + "good\n");
    EXPECT_THAT(result.err, MatchesRegex("keynote-text: " + document + ": " + cause + "[^\n]*\n"));
    EXPECT_EQ(result.status, 1);
  }

  std::string ZipBytes(const Document& document, Compression compression = {}) const {
    WriteZip(folder_ / "scratch.zip", document, compression);
    return ReadFile(folder_ / "scratch.zip");
  }

  // Overwrites a field in both headers that describe the zip file's member `name`.
  enum Field { kChecksum = 14, kSize = 22 };  // Offsets in the local header.
  static std::string Patched(std::string zip, const std::string& name, Field field,
                             const std::string& value) {
    const size_t local_header = zip.find(name) - 30;
    const size_t directory_entry = zip.rfind(name) - 46;
    zip.replace(local_header + field, value.size(), value);
    return zip.replace(directory_entry + field + 2, value.size(), value);
  }

  // A zip file of stored members whose directory may list them at any offset, as no writer would.
  struct Listed {
    std::string name;
    std::string_view data;
    size_t offset;  // Of the local header.
  };
  static std::string LocalHeader(std::string_view name, std::string_view data) {
    return Hex("50 4b 03 04 14 00 00 00 00 00 00 00 00 00") + Size32(Crc32(data)) +
           Size32(data.size()) + Size32(data.size()) + Size16(name.size()) + Size16(0) +
           std::string(name);
  }
  static std::string RawZip(const std::string& members, const std::vector<Listed>& directory) {
    std::string entries;
    for (const Listed& entry : directory) {
      entries += Hex("50 4b 01 02 14 00 14 00 00 00 00 00 00 00 00 00") +
                 Size32(Crc32(entry.data)) + Size32(entry.data.size()) + Size32(entry.data.size()) +
                 Size16(entry.name.size()) + Hex("00 00 00 00 00 00 00 00 00 00 00 00") +
                 Size32(entry.offset) + entry.name;
    }
    return members + entries + Hex("50 4b 05 06 00 00 00 00") + Size16(directory.size()) +
           Size16(directory.size()) + Size32(entries.size()) + Size32(members.size()) + Size16(0);
  }
  static std::string Size16(size_t value) {
    return {static_cast<char>(value), static_cast<char>(value >> 8)};
  }
  static std::string Size32(size_t value) { return Size16(value) + Size16(value >> 16); }
  static uint32_t Crc32(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
      crc ^= static_cast<uint8_t>(byte);
      for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ ((crc & 1) != 0 ? 0xEDB88320 : 0);
    }
    return ~crc;
  }

  const fs::path folder_ = fs::temp_directory_path() / ("amdel8-test-" + std::to_string(getpid()));
};

TEST_F(KeynoteText, ReadsEveryLayoutInTheOrderOfTheZipDirectory) {
  const Document members = {Iwa("Index/z.iwa", {Storage("Grüße 🎉"), Storage("two\nlines")}),
                            {"Data/encrypted.jpg", "never opened", false},
                            Iwa("Index/a.iwa", {Storage("last")})};
  const std::string index = ZipBytes(members, Compression::kDeflated);
  const Member decoy = {"Data/Index.zip", ReadFile(folder_ / "good.key")};

  Document single = members;
  single.push_back(decoy);
  WriteZip(folder_ / "single.key", single);
  WriteFile(folder_ / "folder.key" / "Index.zip", index);
  WriteZip(folder_ / "top.key", {decoy, {"Index.zip", index}});
  WriteZip(folder_ / "down.key", {{"talk.key/Index.zip", index}}, Compression::kDeflated);

  ExpectText("keynote-text single.key folder.key top.key -- down.key",
             Repeat("Grüße 🎉\ntwo\nlines\nlast\n", 4));
}

TEST_F(KeynoteText, PrintsTheExpectedTextOfRealPresentations) {
  const char* samples = std::getenv("AMDEL8_SAMPLES");
  if (samples == nullptr) GTEST_SKIP() << "AMDEL8_SAMPLES names no folder of NAME.key and NAME.txt";
  int count = 0;
  for (fs::path path : fs::directory_iterator(fs::absolute(samples))) {
    if (path.extension() != ".key") continue;
    const std::string command = "keynote-text '" + path.string() + "'";
    ExpectText(command, ReadFile(path.replace_extension(".txt")));
    ++count;
  }
  EXPECT_GT(count, 0);
}

TEST_F(KeynoteText, ReportsWhatIsNoPresentation) {
  WriteFile(folder_ / "empty.key", "");
  WriteFile(folder_ / "text.key", std::string(100, 'x'));
  fs::create_directory(folder_ / "folder.key");
  WriteZip(folder_ / "old.key", {{"index.apxl", "<presentation/>"}});
  WriteZip(folder_ / "deep.key", {{"a/b/Index.zip", ReadFile(folder_ / "good.key")}});
  WriteZip(folder_ / "inner.key", {{"Index.zip", std::string(100, 'x')}});
  WriteFile(folder_ / "huge.key", Patched(ZipBytes({{"Index.zip", "x"}}, Compression::kDeflated),
                                          "Index.zip", kSize, Hex("01 00 00 40")));
  Shell("mkfifo pipe.key");

  ExpectError("missing.key", "No such file");
  ExpectError("empty.key", "the file is empty");
  ExpectError("text.key", "Not a zip");
  ExpectError("pipe.key", "not a regular file");
  ExpectError("folder.key", "no \"Index.zip\": not a presentation, or one from before 2013");
  ExpectError("old.key", "no \".iwa\" member");
  ExpectError("deep.key", "no \".iwa\" member");
  ExpectError("inner.key", "Index.zip: Not a zip");
  ExpectError("huge.key", "Index.zip: larger than 1 GiB");
}

// Members that share their bytes would make a small package unpack to any size.
TEST_F(KeynoteText, RefusesOverlappingMembersBeforeWritingAnything) {
  std::string text;  // Enough that Snappy leaves it longer than the zip directory.
  for (int number = 0; number < 100; ++number) text += std::to_string(number * 7919 % 10007);
  const std::string data = Chunks(Archive({Storage(text)}));
  const std::string member = LocalHeader("a.iwa", data) + data;
  WriteFile(folder_ / "aliases.key",
            RawZip(member, {{"a.iwa", data, 0}, {"b.iwa", data, 0}, {"c.iwa", data, 0}}));

  // Each local header agrees with its entry, but the first member holds the second.
  const std::string outer = LocalHeader("outer.iwa", member) + member;
  const std::string nested =
      RawZip(outer, {{"outer.iwa", member, 0}, {"a.iwa", data, outer.size() - member.size()}});
  WriteFile(folder_ / "nested.key", nested);
  WriteZip(folder_ / "inner.key", {{"Index.zip", nested}});

  ExpectError("aliases.key", "Zip archive inconsistent");
  ExpectError("nested.key", "members overlap: possibly a zip bomb");
  ExpectError("inner.key", "Index.zip: members overlap");
}

TEST_F(KeynoteText, ReportsADamagedMemberOnceAndLosesNoOtherText) {
  const std::string sound = Chunks(Archive({Storage("own")}));
  const auto zip_with = [this](const Member& member, Compression compression = {}) {
    return ZipBytes({Iwa("a.iwa", {Storage("a")}), member, Iwa("z.iwa", {Storage("z")})},
                    compression);
  };
  std::string undeflatable = zip_with({"m.iwa", sound}, Compression::kDeflated);
  undeflatable[undeflatable.find("m.iwa") + 5] = '\x07';
  const std::string inner = ZipBytes({{"Index.zip", zip_with({"m.iwa", sound})}});

  const struct {
    const char* document;
    std::string bytes;
    const char* cause;
    const char* own_text;
  } rows[] = {
      {"first-chunk.key", zip_with({"m.iwa", BadChunk()}), "m.iwa: a chunk is damaged", ""},
      {"later-chunk.key", zip_with({"m.iwa", sound + BadChunk()}), "m.iwa: a chunk", "own\n"},
      {"cut.key", zip_with({"m.iwa", sound + sound.substr(0, 9)}), "m.iwa: a chunk", "own\n"},
      {"encrypted.key", zip_with({"m.iwa", sound, false}), "m.iwa: No password", ""},
      {"deflate.key", undeflatable, "m.iwa: Zlib error", ""},
      {"checksum.key", Patched(zip_with({"m.iwa", sound}), "m.iwa", kChecksum, "oops"),
       "m.iwa: CRC error", "own\n"},
      {"inner.key", Patched(inner, "Index.zip", kChecksum, "oops"), "Index.zip: CRC error",
       "own\n"},
      {"name.key", zip_with({"m\n.iwa", BadChunk()}), "m[?].iwa: a chunk", ""},
      {"other-format.key", zip_with({"m.iwa", "bvx2" + std::string(40, '\x11') + "bvx$"}),
       "m.iwa: compressed in another format than Snappy", ""},
  };
  for (const auto& row : rows) {
    WriteFile(folder_ / row.document, row.bytes);
    ExpectError(row.document, row.cause, "a\n" + std::string(row.own_text) + "z\n");
  }
}

TEST_F(KeynoteText, ReportsAFailedWriteButNotAReaderThatHasHadEnough) {
  Result result = Shell("keynote-text good.key good.key >/dev/full");
  EXPECT_THAT(result.err, MatchesRegex("[^\n]*cannot write to standard output[^\n]*\n"));
  EXPECT_EQ(result.status, 1);

  // As for `cat`, a reader that has had enough is no failure to report, even with the signal
  // ignored or blocked by whoever started the program.
  WriteZip(folder_ / "long.key", {Iwa("a.iwa", {Storage(std::string(1 << 21, 'x'))})});
  result = Shell("{ keynote-text long.key; echo status $? >&2; } | head -c 1");
  EXPECT_EQ(result.err, "status 141\n");
  result = Shell("{ trap '' PIPE; keynote-text long.key; echo status $? >&2; } | true");
  EXPECT_EQ(result.err, "status 141\n");
  result = Shell(
      "{ perl -e 'use POSIX; sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGPIPE)); exec @ARGV' "
      "keynote-text long.key; echo status $? >&2; } | true");
  EXPECT_EQ(result.err, "status 141\n");
}

TEST_F(KeynoteText, ExplainsItsUsage) {
  const Result help = Shell("keynote-text --help");
  EXPECT_THAT(help.out, HasSubstr("Usage"));
  EXPECT_EQ(help.status, 0);

  for (const char* command : {"keynote-text", "keynote-text good.key --wrong"}) {
    const Result result = Shell(command);
    EXPECT_EQ(result.out, "") << command;
    EXPECT_NE(result.err, "") << command;
    EXPECT_EQ(result.status, 2) << command;
  }
}

TEST_F(KeynoteText, NeedsMemoryForOneMemberOnlyAndSurvivesHavingTooLittle) {
  if (kSanitized) GTEST_SKIP() << "A sanitizer cannot start under a memory limit";
  const Member large = {"large.iwa", Repeat(Chunks(std::string(1 << 20, '\0')), 256)};
  const Member greedy = {
      "greedy.iwa", Chunks(Archive({{kStorageType, BytesField(5, EmptyMessages(1, 1 << 21))}}))};
  const Member last = Iwa("z.iwa", {Storage("z")});
  WriteZip(folder_ / "large.key", {large, last});
  WriteZip(folder_ / "media.key", {{"movie.mov", std::string(32 << 20, 'x')}, last});
  WriteZip(folder_ / "greedy.key", {large, greedy, last});

  ExpectText("ulimit -d $((264 * 1024)) && keynote-text large.key", "z\n");
  ExpectText("ulimit -d $((8 * 1024)) && keynote-text media.key", "z\n");

  const Result result = Shell("ulimit -d $((32 * 1024)) && keynote-text greedy.key");
  EXPECT_EQ(result.out, "z\n");
  EXPECT_THAT(result.err, MatchesRegex(".*large.iwa: .*too large\n.*greedy.iwa: out of memory\n"));
  EXPECT_EQ(result.status, 1);
}

// The runtime reserves up to 50 MB for a string on the word of a false length around it.
TEST_F(KeynoteText, FalseLengthsInSuccessiveStoragesDoNotAddUp) {
  if (kSanitized) GTEST_SKIP() << "A sanitizer cannot start under a memory limit";
  const std::string false_entry = Hex("0a") + Varint(60'000'000) + Hex("12") + Varint(50'000'000);
  std::vector<Payload> storages;
  for (size_t sound_entries = 0; sound_entries < 20; ++sound_entries) {
    const std::string table = Repeat(Hex("0a 00"), sound_entries) + false_entry;
    storages.push_back({kStorageType, Storage("a").bytes + BytesField(19, table)});
  }
  WriteZip(folder_ / "false.key", {Iwa("a.iwa", storages)});
  ExpectText("ulimit -d $((128 * 1024)) && keynote-text false.key", Repeat("a\n", 20));
}

// Each of these takes about 40 MiB while it is held: a header entry, the header's other entries
// together, a placeholder and a storage.
TEST_F(KeynoteText, GreedyMessagesOfEveryKindDoNotAddUp) {
  if (kSanitized) GTEST_SKIP() << "A sanitizer cannot start under a memory limit";
  // Path elements, in a line end of the shape that the placeholder's base refines.
  const std::string base = BytesField(1, BytesField(4, BytesField(1, EmptyMessages(1, 550'000))));
  const std::string placeholder = BytesField(1, base) + Placeholder(3).bytes;
  const std::string storage = Storage("a").bytes + BytesField(5, EmptyMessages(1, 700'000));
  const std::string field_infos = EmptyMessages(4, 400'000);
  const std::string header = BytesField(2, VarintField(1, kPlaceholderType) +
                                               VarintField(3, placeholder.size()) + field_infos) +
                             HeaderEntry(kStorageType, storage.size()) + EmptyMessages(2, 280'000);
  WriteZip(folder_ / "greedy.key", {{"a.iwa", Chunks(Archive(header, placeholder + storage))}});
  ExpectText("ulimit -d $((80 * 1024)) && keynote-text greedy.key", "a\n");
}

}  // namespace
}  // namespace amdel8::test
