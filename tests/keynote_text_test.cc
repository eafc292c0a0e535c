// The built program, run as a user runs it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/document_budget.h"
#include "tests/support/document_builder.h"
#include "tests/support/document_files.h"
#include "tests/support/hostile_zips.h"
#include "tests/support/zip_writer.h"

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

  // Overwrites a field in both headers that describe the zip file's member `name`.
  enum Field { kChecksum = 14, kSize = 22 };  // Offsets in the local header.
  static std::string Patched(std::string zip, const std::string& name, Field field,
                             const std::string& value) {
    const size_t local_header = zip.find(name) - 30;
    const size_t directory_entry = zip.rfind(name) - 46;
    zip.replace(local_header + field, value.size(), value);
    return zip.replace(directory_entry + field + 2, value.size(), value);
  }

  const fs::path folder_ = fs::temp_directory_path() / ("amdel8-test-" + std::to_string(getpid()));
};

TEST_F(KeynoteText, ReadsEveryLayoutInTheOrderOfTheZipDirectory) {
  const Document members = {Iwa("Index/z.iwa", {Storage("Grüße 🎉"), Storage("two\nlines")}),
                            {"Data/encrypted.jpg", "never opened", false},
                            Iwa("Index/a.iwa", {Storage("last")})};
  const std::string index = ZipOf(members, Compression::kDeflated);
  const Member decoy = {"Data/Index.zip", ReadFile(folder_ / "good.key")};

  Document single = members;
  single.push_back(decoy);
  WriteZip(folder_ / "single.key", single);
  WriteFile(folder_ / "folder.key" / "Index.zip", index);
  WriteZip(folder_ / "top.key", {decoy, {"Index.zip", index}});
  WriteZip(folder_ / "down.key", {{"talk.key/Index.zip", index}}, Compression::kDeflated);
  WriteFile(folder_ / "zip64.key", ZipOf(single, Compression::kDeflated, ZipForm::kZip64));
  WriteFile(folder_ / "streamed.key",
            ZipOf(single, Compression::kStored, ZipForm::kDataDescriptors));

  // Padded with NUL bytes to a whole block, as some writers do to a pipe.
  const std::string zip = ZipOf(single);
  WriteFile(folder_ / "padded.key", zip + std::string(10240 - zip.size() % 10240, '\0'));
  // The one "Index.zip" a folder down, in a folder that readers may name in different ways.
  ZipMember named = MemberOf({"Pr\x84sentation.key/Index.zip", index});
  named.directory_extra = UnicodePathField(named.name, "Pr\xC3\xA4sentation.key/Index.zip");
  WriteFile(folder_ / "named.key", ZipOfMembers({named}));
  // Extraction writes this one at the top, as every extractor drops a leading `./`.
  WriteZip(folder_ / "here.key", {{"./Index.zip", index}});
  // Chosen in any case, as a writer of MS-DOS names writes it.
  WriteZip(folder_ / "upper.key", {{"INDEX.ZIP", index}});
  // Folders are never read, whatever they are named, nor the folder extracted to.
  Document folders = members;
  folders.insert(folders.begin(),
                 {{"./", ""}, {"Index/", ""}, {"Index/Old.iwa/", ""}, {"Index.zip/", ""}});
  WriteZip(folder_ / "folders.key", folders);
  // A split zip file joined again, after the marker of a split, or of one that was not, which
  // every offset counts.
  for (const char* marker : {"PK\7\10", "PK00"}) {
    std::vector<ZipMember> zip_members;
    for (const Member& member : single) zip_members.push_back(MemberOf(member));
    std::string joined = marker + ZipOfMembers(zip_members);
    // Moves the directory's offsets, and the end record's, by the marker's 4 bytes.
    size_t offset = 4;
    std::vector<size_t> offsets;
    for (const ZipMember& member : zip_members) {
      offsets.push_back(offset);
      offset += LocalHeader(member).size() + member.data.size();
    }
    const size_t directory = offset;
    size_t entry = directory;
    for (size_t at = 0; at < zip_members.size(); ++at) {
      joined.replace(entry + 42, 4, Le32(offsets[at]));
      entry += 46 + zip_members[at].name.size();
    }
    joined.replace(joined.size() - 6, 4, Le32(directory));
    WriteFile(folder_ / (std::string(marker[2] == '0' ? "unsplit" : "split") + ".key"), joined);
  }
  // Empty members, a pipe that every extractor writes as a plain file, and what writers leave
  // under MS-DOS, Unix and no host at all: empty deflate streams of every kind, and the
  // attributes of the forms that every extractor reads alike.
  std::vector<ZipMember> forms;
  for (const Member& member : members) forms.push_back(MemberOf(member, Compression::kDeflated));
  int empty_count = 0;
  for (const char* stream :
       {"03 00", "01 00 00 ff ff", "00 00 00 ff ff 03 00", "02 0c 00", "03 fc", "f9 00 00 ff ff"}) {
    ZipMember empty = MemberOf({"Data/empty" + std::to_string(++empty_count), ""});
    empty.method = 8;
    empty.data = Hex(stream);
    empty.compressed_size = static_cast<uint32_t>(empty.data.size());
    forms.push_back(empty);
  }
  forms[0].external_attributes = 0010644U << 16;
  forms[2].host = 0;
  forms[2].external_attributes = 0x21;
  forms[3].host = 255;
  forms[4].external_attributes = 0100644U << 16 | 0x8020;
  ZipMember dos_folder = MemberOf({"Data/", ""});
  dos_folder.host = 14;
  dos_folder.external_attributes = 0x10;
  forms.push_back(dos_folder);
  WriteFile(folder_ / "forms.key", ZipOfMembers(forms));

  std::string documents =
      "single.key folder.key top.key zip64.key padded.key named.key here.key upper.key folders.key "
      "split.key unsplit.key forms.key -- down.key";
  for (const ZipForm form : kDataDescriptorForms) {
    const std::string name = "streamed-" + std::to_string(static_cast<int>(form)) + ".key";
    WriteFile(folder_ / name, ZipOf(single, Compression::kDeflated, form));
    documents += " " + name;
  }
  // As compressing a folder on macOS does it, with a file of its own for each beside them.
  WriteFile(folder_ / "mac.key", ZipOf({{"talk.key/", ""},
                                        {"talk.key/Index.zip", index},
                                        {"__MACOSX/", ""},
                                        {"__MACOSX/talk.key/", ""},
                                        {"__MACOSX/talk.key/._Index.zip", Hex("00 05 16 07")}},
                                       Compression::kDeflated, ZipForm::kDataDescriptors));
  // Names in another encoding than UTF-8, with the UTF-8 one beside, read as they are.
  ZipMember photo = MemberOf({"Data/caf\x82.jpg", "jpeg"});
  photo.directory_extra = UnicodePathField(photo.name, "Data/café.jpg");
  WriteFile(folder_ / "encoded.key",
            ZipOfMembers({MemberOf(members[0]), photo, MemberOf(members[2])}));

  ExpectText("keynote-text " + documents + " mac.key encoded.key",
             Repeat("Grüße 🎉\ntwo\nlines\nlast\n", 18));
}

// Zip files as other programs write them: stored and deflated, with zip64 fields, and streamed to a
// pipe, which leaves a data descriptor after each member, and may pad the end. The members of a
// presentation, and a folder that holds its "Index.zip", each zipped from inside. Some zip the
// presentation with a blank picture, which deflates to less than a hundredth of its size, or with
// the AppleDouble file that Compress on macOS writes beside a file for what Linux cannot keep. Some
// encrypt the media, or every member.
TEST_F(KeynoteText, ReadsZipsThatRealWritersMake) {
  const Member document = Iwa("Index/Document.iwa", {Storage("written")});
  for (const char* talk : {"talk", "blank", "mac", "go"}) {
    WriteFile(folder_ / talk / document.name, document.bytes);
    WriteFile(folder_ / talk / "Data" / "image.jpg", Repeat("jpeg", 1000));
  }
  WriteFile(folder_ / "talk" / "Data" / "empty", "");
  fs::create_directories(folder_ / "talk" / "Data" / "nothing");
  fs::create_directories(folder_ / "folder" / "Data" / "nothing");
  // A medium that holds a data descriptor's signature by chance, as random data does once in some
  // 4 GB, where a reader that follows the stream stops, and finds the next member further on.
  WriteFile(folder_ / "go" / "Data" / "movie.bin", "moov" + Hex("50 4b 07 08") + Repeat("mdat", 9));
  WriteFile(folder_ / "go" / "Data" / "empty", "");
  fs::create_directories(folder_ / "go" / "Data" / "nothing");
  const size_t pixels = 512 * 512 * 4;  // 1 MiB of white.
  WriteFile(folder_ / "blank" / "Data" / "blank.bmp",
            "BM" + Le32(54 + pixels) + Le32(0) + Le32(54) + Le32(40) + Le32(512) + Le32(512) +
                Le16(1) + Le16(32) + Le32(0) + Le32(pixels) + Le32(2835) + Le32(2835) + Le32(0) +
                Le32(0) + std::string(pixels, '\xFF'));
  // Its magic number and version, filler, and one entry: 32 bytes of Finder information.
  WriteFile(folder_ / "mac" / "__MACOSX" / "Index" / "._Document.iwa",
            Hex("00 05 16 07 00 02 00 00") + "Mac OS X        " +
                Hex("00 01 00 00 00 09 00 00 00 32 00 00 00 20") + std::string(32, '\0'));
  WriteFile(folder_ / "folder" / "Index.zip", ZipOf({document}));
  WriteFile(folder_ / "folder" / "Metadata" / "Properties.plist", "<plist/>");
  WriteFile(folder_ / "write.py", R"(import os, sys, zipfile
out = sys.stdout.buffer if sys.argv[1] == "-" else sys.argv[1]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as package:
    for folder in ("Index", "Data"):
        for name in sorted(os.listdir(folder)):
            package.write(folder + "/" + name)
)");
  WriteFile(folder_ / "write.pl", R"(use Archive::Zip;
my $package = Archive::Zip->new;
$package->addFile($_)->desiredCompressionLevel(9) for "Index/Document.iwa", "Data/image.jpg";
$package->writeToFileNamed($ARGV[0]) == Archive::Zip::AZ_OK or die;
)");
  // Go's writer, which leaves every member's end to a data descriptor.
  WriteFile(folder_ / "write.go", R"(package main

import (
	"archive/zip"
	"os"
	"path/filepath"
)

func main() {
	out, err := os.Create(os.Args[2])
	if err != nil {
		panic(err)
	}
	method := map[string]uint16{"store": zip.Store, "deflate": zip.Deflate}[os.Args[1]]
	writer := zip.NewWriter(out)
	for _, folder := range []string{"Index", "Data"} {
		names, err := filepath.Glob(folder + "/*")
		if err != nil {
			panic(err)
		}
		for _, name := range names {
			if info, err := os.Stat(name); err != nil {
				panic(err)
			} else if info.IsDir() {
				if _, err := writer.Create(name + "/"); err != nil {
					panic(err)
				}
				continue
			}
			bytes, err := os.ReadFile(name)
			if err != nil {
				panic(err)
			}
			member, err := writer.CreateHeader(&zip.FileHeader{Name: name, Method: method})
			if err != nil {
				panic(err)
			}
			if _, err := member.Write(bytes); err != nil {
				panic(err)
			}
		}
	}
	if err := writer.Close(); err != nil {
		panic(err)
	}
}
)");
  // PHP's ZipArchive, with AES on every entry, folders too: an empty one holds its salt, its
  // password's verifier and its MAC.
  WriteFile(folder_ / "write.php", R"(<?php
$package = new ZipArchive();
$package->open($argv[1], ZipArchive::CREATE | ZipArchive::OVERWRITE) or exit(1);
foreach (["Index/", "Index/Document.iwa", "Data/", "Data/image.jpg", "Data/empty", "Data/nothing/"]
         as $name) {
  str_ends_with($name, "/") ? $package->addEmptyDir($name) : $package->addFile($name, $name);
  $package->setEncryptionName($name, ZipArchive::EM_AES_256, "secret") or exit(1);
}
$package->close() or exit(1);
)");
  // Its build cache outlives the test, and needs no home.
  const std::string go = "GOCACHE='" + (fs::temp_directory_path() / "amdel8-go-cache").string() +
                         "' GOPATH=\"$PWD/../gopath\" go run ../write.go";
  // Node's fflate, all at once, or streamed, with each member's kind of stream as given.
  WriteFile(folder_ / "write.js", R"(const fs = require("fs");
const fflate = require(")" FFLATE R"(");
const [how, out] = process.argv.slice(2);
const files = ["Index/Document.iwa", "Data/image.jpg"].map((name) => [name, fs.readFileSync(name)]);
if (how === "zipSync") {
  fs.writeFileSync(out, fflate.zipSync(Object.fromEntries(files)));
} else {
  const parts = [];
  const zip = new fflate.Zip((error, part, last) => {
    if (error) throw error;
    parts.push(part);
    if (last) fs.writeFileSync(out, Buffer.concat(parts));
  });
  for (const [name, bytes] of files) {
    const member = new fflate[how](name);
    zip.add(member);
    member.push(bytes, true);
  }
  zip.end();
}
)");
  const struct {
    const char* folder;
    const char* document;
    std::string command;  // Run in the folder, writing ../DOCUMENT.
  } writers[] = {
      {"talk", "zip-stored.key", "zip -q -0 -r ../zip-stored.key Index Data"},
      {"talk", "zip-deflated.key", "zip -q -r ../zip-deflated.key Index Data"},
      {"talk", "zip-piped.key", "zip -q -r - Index Data | cat >../zip-piped.key"},
      {"talk", "zip-stored-piped.key", "zip -q -0 -r - Index Data | cat >../zip-stored-piped.key"},
      {"talk", "python.key", "python3 ../write.py ../python.key"},
      {"talk", "python-piped.key", "python3 ../write.py - | cat >../python-piped.key"},
      {"talk", "7z-stored.key", "7zz a -tzip -mm=Copy -bso0 -bsp0 ../7z-stored.key Index Data"},
      {"talk", "7z-deflated.key",
       "7zz a -tzip -mm=Deflate -bso0 -bsp0 ../7z-deflated.key Index Data"},
      {"folder", "tar-stored.key",
       "bsdtar --format zip --options zip:compression=store -cf ../tar-stored.key ."},
      {"folder", "tar-deflated.key", "bsdtar --format zip -cf ../tar-deflated.key ."},
      {"folder", "tar-zip64.key", "bsdtar --format zip --options zip:zip64 -cf ../tar-zip64.key ."},
      {"folder", "tar-stored-piped.key",
       "bsdtar --format zip --options zip:compression=store -cf - . | cat "
       ">../tar-stored-piped.key"},
      {"folder", "tar-piped.key", "bsdtar --format zip -cf - . | cat >../tar-piped.key"},
      {"folder", "tar-zip64-piped.key",
       "bsdtar --format zip --options zip:zip64 -cf - . | cat >../tar-zip64-piped.key"},
      {"talk", "fflate-sync.key", "node ../write.js zipSync ../fflate-sync.key"},
      {"talk", "fflate-deflated.key", "node ../write.js ZipDeflate ../fflate-deflated.key"},
      {"talk", "fflate-stored.key", "node ../write.js ZipPassThrough ../fflate-stored.key"},
      {"talk", "perl-level-9.key", "perl ../write.pl ../perl-level-9.key"},
      // Without entries for the folders, the data of "Data/image.jpg" needs padding to start at 4.
      {"talk", "zipalign.key",
       "zip -q -0 -D -r ../unaligned.zip Index Data && "
       "zipalign -f 4 ../unaligned.zip ../zipalign.key"},
      {"talk", "zipalign-p.key",
       "zip -q -0 -D -r ../unaligned-p.zip Index Data && "
       "zipalign -p -f 4 ../unaligned-p.zip ../zipalign-p.key"},
      {"talk", "jar.key", "jar cfM ../jar.key Index Data"},
      {"blank", "blank-zip.key", "zip -q -r ../blank-zip.key Index Data"},
      {"blank", "blank-zip-piped.key", "zip -q -r - Index Data | cat >../blank-zip-piped.key"},
      {"blank", "blank-python-piped.key", "python3 ../write.py - | cat >../blank-python-piped.key"},
      {"blank", "blank-jar.key", "jar cfM ../blank-jar.key Index Data"},
      {"mac", "mac.key", "zip -q -r ../mac.key Index Data __MACOSX"},
      {"go", "go-stored.key", go + " store ../go-stored.key"},
      {"go", "go-deflated.key", go + " deflate ../go-deflated.key"},
      // Split into parts, then joined again, after the marker of a split that stays at its start.
      {"talk", "zip-joined.key",
       "zip -q -r -s 64k ../split.zip Index Data && zip -q -s 0 ../split.zip --out ../joined.zip "
       "&& mv ../joined.zip ../zip-joined.key"},
      // With names as MS-DOS writes them, in capitals, "INDEX.ZIP" among them.
      {"folder", "zip-dos-names.key", "zip -q -r -k ../zip-dos-names.key ."},
      // Encrypted media, stored, each with a data descriptor, beside slides that are not.
      {"talk", "zip-encrypted-media.key",
       "zip -q -r ../zip-encrypted-media.key Index && "
       "zip -q -r -0 -P secret ../zip-encrypted-media.key Data"},
  };
  std::string documents;
  for (const auto& writer : writers) {
    const Result written = Shell("cd " + std::string(writer.folder) + " && " + writer.command);
    ASSERT_EQ(written.status, 0) << writer.command << "\n" << written.err;
    documents += std::string(" ") + writer.document;
  }
  ExpectText("keynote-text" + documents, Repeat("written\n", std::size(writers)));

  // Every member encrypted: the slide is told as such, and nothing else is said.
  ASSERT_EQ(Shell("cd talk && zip -q -r -P secret ../zip-encrypted.key Index Data").status, 0);
  ExpectError("zip-encrypted.key", "Index/Document.iwa: encrypted, which is not read");
  ASSERT_EQ(Shell("cd talk && php ../write.php ../php-aes.key").status, 0);
  ExpectError("php-aes.key", "Index/Document.iwa: encrypted, which is not read");
}

TEST_F(KeynoteText, PrintsTheExpectedTextOfRealPresentations) {
  const std::vector<Sample> samples = Samples();
  if (samples.empty()) GTEST_SKIP() << "AMDEL8_SAMPLES names no folder of NAME.key and NAME.txt";
  for (const Sample& sample : samples) {
    ExpectText("keynote-text '" + sample.presentation.string() + "'", ReadFile(sample.text));
  }
}

TEST_F(KeynoteText, ReportsWhatIsNoPresentation) {
  WriteFile(folder_ / "empty.key", "");
  WriteFile(folder_ / "text.key", std::string(100, 'x'));
  fs::create_directory(folder_ / "folder.key");
  WriteZip(folder_ / "old.key", {{"index.apxl", "<presentation/>"}});
  WriteZip(folder_ / "deep.key", {{"a/b/Index.zip", ReadFile(folder_ / "good.key")}});
  WriteZip(folder_ / "inner.key", {{"Index.zip", std::string(100, 'x')}});
  WriteFile(folder_ / "huge.key", Patched(ZipOf({{"Index.zip", "x"}}, Compression::kDeflated),
                                          "Index.zip", kSize, Hex("01 00 00 40")));
  const std::string zeros = ZipOf({{"zeros", std::string(1 << 20, '\0')}});
  WriteZip(folder_ / "bomb.key", {{"Index.zip", zeros}}, Compression::kDeflated);
  // An upload unpacked with its links could otherwise read any file of the user's.
  fs::create_directory(folder_ / "link.key");
  fs::create_symlink(folder_ / "good.key", folder_ / "link.key" / "Index.zip");
  Shell("mkfifo pipe.key");
  const int unix_socket = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
  (folder_ / "socket.key").string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(unix_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const std::string good = ReadFile(folder_ / "good.key");
  WriteFile(folder_ / "cut.key", good.substr(0, good.size() - 10));
  WriteFile(folder_ / "newline.key", good + "\n");
  WriteFile(folder_ / "nuls.key", good + std::string(1 << 16, '\0'));
  // A program put before the zip file, whose offsets were left as they were.
  WriteFile(folder_ / "program.key", "#!/bin/sh\nexit 0\n" + good);
  WriteZip(folder_ / "again.key", {{"__MACOSX/._talk.key", "fork"}, {"talk.key", good}});
  const std::string megabyte = ZipOf({{"zeros", std::string(1 << 20, '\0')}});
  WriteFile(folder_ / "tail.key",
            ZipOfMembers({DeflatedWithTail({"Index.zip", megabyte}, std::string(30'000, 'x'))}));

  ExpectError("missing.key", "No such file");
  ExpectError("empty.key", "the file is empty");
  ExpectError("text.key", "not a zip file, or one cut short");
  ExpectError("cut.key", "not a zip file, or one cut short");
  ExpectError("newline.key", "bytes follow its end record");
  ExpectError("nuls.key", "more NUL bytes follow its end record than readers look through");
  ExpectError("program.key", "it starts with bytes that belong to no member");
  ExpectError("again.key", "it holds \"talk.key\", a presentation zipped again: unzip it first");
  ExpectError("pipe.key", "not a regular file");
  ExpectError("socket.key", "not a regular file");
  close(unix_socket);
  ExpectError("folder.key", "no \"Index.zip\": not a presentation, or one from before 2013");
  ExpectError("old.key", "no \".iwa\" member");
  ExpectError("deep.key", "no \".iwa\" member");
  ExpectError("inner.key", "Index.zip: not a zip file");
  ExpectError("huge.key", "Index.zip: larger than 1 GiB");
  ExpectError("bomb.key", "Index.zip: its size is more than 100 times its compressed size");
  ExpectError(
      "tail.key",
      "Index.zip: its first [0-9]+ compressed bytes inflate to more than 100 times as many");
  ExpectError("link.key", "Index.zip: a symbolic link, which is not followed");
}

// Shapes that two readers read in two ways, or that let one byte count for several members.
TEST_F(KeynoteText, RefusesAmbiguousOrOverlappingPackagesBeforeWritingAnything) {
  // Each in one line, and in an "Index.zip" inside another, all in one run.
  const std::vector<HostileZip> zips = HostileZips();
  std::string documents;
  for (const HostileZip& zip : zips) {
    WriteFile(folder_ / zip.name, zip.bytes);
    WriteZip(folder_ / ("inner-" + zip.name), {{"Index.zip", zip.bytes}});
    documents += " " + zip.name + " inner-" + zip.name;
  }
  const Result result = Shell("keynote-text" + documents + " good.key");
  EXPECT_EQ(result.out, "good\n");
  EXPECT_EQ(result.status, 1);
  std::vector<std::string> lines;
  for (size_t start = 0; start < result.err.size();) {
    const size_t end = result.err.find('\n', start);
    lines.push_back(result.err.substr(start, end - start));
    start = end == std::string::npos ? result.err.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), 2 * zips.size()) << result.err;
  for (size_t at = 0; at < zips.size(); ++at) {
    const std::string& name = zips[at].name;
    EXPECT_THAT(lines[2 * at],
                MatchesRegex("keynote-text: " + name + ": " + zips[at].cause + ".*"));
    EXPECT_THAT(lines[2 * at + 1], MatchesRegex("keynote-text: inner-" + name +
                                                ": Index.zip: " + zips[at].cause + ".*"));
  }
  // The folder that extraction makes of it is read by its "Index.zip" alone, in any case where the
  // file system ignores case.
  for (const std::string index : {"Index.zip", "INDEX.ZIP", "index.zip"}) {
    WriteZip(folder_ / "beside.key",
             {Iwa("a.iwa", {Storage("a")}), {index, ReadFile(folder_ / "good.key")}});
    ExpectError("beside.key", R"(it holds ".iwa" members, and ")" + index +
                                  R"(", which is read in their place once it )");
  }
}

TEST_F(KeynoteText, ReportsADamagedMemberOnceAndLosesNoOtherText) {
  const std::string sound = Chunks(Archive({Storage("own")}));
  const auto zip_around = [](const ZipMember& member) {
    return ZipOfMembers(
        {MemberOf(Iwa("a.iwa", {Storage("a")})), member, MemberOf(Iwa("z.iwa", {Storage("z")}))});
  };
  const auto zip_with = [&](const Member& member, Compression compression = {}) {
    return zip_around(MemberOf(member, compression));
  };
  // The member's size, in both of its headers, as off by `change`.
  const auto resized = [&](Compression compression, int change) {
    return Patched(zip_with({"m.iwa", sound}, compression), "m.iwa", kSize,
                   Le32(sound.size() + change));
  };
  ZipMember bzip2 = MemberOf({"m.iwa", sound});
  bzip2.method = 12;
  ZipMember empty = MemberOf({"m.iwa", sound});
  empty.data.clear();
  empty.compressed_size = 0;
  std::string undeflatable = zip_with({"m.iwa", sound}, Compression::kDeflated);
  undeflatable[undeflatable.find("m.iwa") + 5] = '\x07';
  const std::string inner = ZipOf({{"Index.zip", zip_with({"m.iwa", sound})}});
  // Bytes after the deflate stream, which hold no signature that a reader that follows the stream
  // could take for the next part.
  const std::string tail = "bytes after the stream";
  // A deflate stream of about 1 KiB, in a compressed size that would let it inflate to 1 MiB.
  const ZipMember junk = DeflatedWithTail({"m.iwa", ZeroChunk(1 << 20)}, std::string(20'000, 'x'));
  // Its storage embeds more empty messages than the filter's arena may hold.
  const std::string message_too_large =
      Archive({Storage("own")}) +
      Archive({{kStorageType, BytesField(5, EmptyMessages(1, 4'000'000))}}) +
      Archive({Storage("on")});

  const struct {
    const char* document;
    std::string bytes;
    const char* cause;
    const char* own_text;
  } rows[] = {
      {"first-chunk.key", zip_with({"m.iwa", BadChunk()}), "m.iwa: a chunk is damaged or encrypted",
       ""},
      {"later-chunk.key", zip_with({"m.iwa", sound + BadChunk()}), "m.iwa: a chunk is damaged",
       "own\n"},
      {"cut.key", zip_with({"m.iwa", sound + sound.substr(0, 9)}), "m.iwa: a chunk is cut short",
       "own\n"},
      {"encrypted.key", zip_with({"m.iwa", sound, false}), "m.iwa: encrypted, which is not read",
       ""},
      {"deflate.key", undeflatable, "m.iwa: its compressed data is damaged", ""},
      {"bzip2.key", zip_around(bzip2), "m.iwa: compressed with bzip2 \\(method 12\\)", ""},
      {"no-data.key", zip_around(empty), "m.iwa: damaged: [0-9]+ bytes without compressed data",
       ""},
      {"longer.key", resized(Compression::kDeflated, -1), "m.iwa: larger than its directory entry",
       ""},
      {"shorter.key", resized(Compression::kDeflated, +1), "m.iwa: smaller than its directory",
       "own\n"},
      {"stored-sizes.key", resized(Compression::kStored, +1), "m.iwa: damaged: stored, but", ""},
      {"bomb.key", zip_with({"m.iwa", Chunks(std::string(4 << 20, '\0'))}, Compression::kDeflated),
       "m.iwa: its size is more than 100 times its compressed size", ""},
      {"checksum.key", Patched(zip_with({"m.iwa", sound}), "m.iwa", kChecksum, "oops"),
       "m.iwa: its checksum is wrong", "own\n"},
      {"tail.key", zip_around(DeflatedWithTail({"m.iwa", sound}, tail)),
       "m.iwa: damaged: bytes follow its compressed data", "own\n"},
      {"inner-tail.key",
       ZipOfMembers({DeflatedWithTail({"Index.zip", zip_with({"m.iwa", sound})}, tail)}),
       "Index.zip: damaged: bytes follow its compressed data", "own\n"},
      {"junk.key", zip_around(junk), "m.iwa: its first [0-9]+ compressed bytes inflate to more",
       ""},
      {"inner.key", Patched(inner, "Index.zip", kChecksum, "oops"),
       "Index.zip: its checksum is wrong", "own\n"},
      {"other-format.key", zip_with({"m.iwa", "bvx2" + std::string(40, '\x11') + "bvx$"}),
       "m.iwa: compressed in another format than Snappy", ""},
      {"large-message.key", zip_with({"m.iwa", Chunks(message_too_large)}),
       "m.iwa: a message is too large to parse", "own\non\n"},
  };
  for (const auto& row : rows) {
    WriteFile(folder_ / row.document, row.bytes);
    ExpectError(row.document, row.cause, "a\n" + std::string(row.own_text) + "z\n");
  }
}

// Each member inflates a thousand times, to no more than any member may yield whatever its ratio:
// together they may not.
TEST_F(KeynoteText, EndsADocumentWhoseMembersTogetherInflateOutOfProportion) {
  const Document members = Copies({"", ZeroChunk((100 << 10) - 16)}, 20);
  const std::string zip = ZipOf(members, Compression::kDeflated);
  WriteFile(folder_ / "grace.key", zip);
  // What the inner zip file inflates to is read from memory, and earns its members nothing.
  WriteZip(folder_ / "inner.key", {{"Index.zip", zip}}, Compression::kDeflated);
  // Only what is read earns: a medium that is not read, which would let 100 times the file hold
  // them all, earns nothing.
  std::vector<ZipMember> padded;
  for (const Member& member : members) padded.push_back(MemberOf(member, Compression::kDeflated));
  padded.push_back(MemberOf({"Data/padding", std::string(30'000, 'p')}));
  WriteFile(folder_ / "padded.key", ZipOfMembers(padded));
  ASSERT_GT(100 * fs::file_size(folder_ / "padded.key"), 20 * (100 << 10));
  for (const char* document : {"grace.key", "inner.key", "padded.key"}) {
    ExpectError(document, "its members together inflate to more than 1 MiB and 100 times");
  }
}

// Members that leave their sizes to data descriptors are inflated when the zip file is opened, to
// find where their streams end, and again when they are read: only reading counts against what
// they may inflate to, and following against a part of its own. Here the members of an
// "Index.zip" inflate some 70 times what the document's file holds, and twice that would pass its
// budget.
TEST_F(KeynoteText, SpendsTheBudgetOnceOnAMemberFollowedWhenItsZipFileIsOpened) {
  std::vector<ZipMember> members;
  for (const Member& member : Copies({"", ZeroChunk((100 << 10) - 16)}, 20)) {
    members.push_back(MemberOf(member, Compression::kDeflated));
    members.back().directory_extra = Hex("fe ca e8 03") + std::string(1000, '\0');
  }
  WriteZip(folder_ / "streamed.key",
           {{"Index.zip", ZipOfMembers(members, ZipForm::kDataDescriptors)}});
  ExpectText("keynote-text streamed.key", "");
}

// A deflate stream of `mebibytes` MiB of zeros, made of one flushed block repeated, and its
// member, which leaves its sizes to a data descriptor.
ZipMember FlushedZeros(std::string name, uint32_t mebibytes) {
  constexpr uInt kMebibyte = 1 << 20;
  const std::string zeros(kMebibyte, '\0');
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string block(deflateBound(&stream, kMebibyte) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  stream.avail_in = kMebibyte;
  stream.next_out = reinterpret_cast<Bytef*>(block.data());
  stream.avail_out = static_cast<uInt>(block.size());
  deflate(&stream, Z_FULL_FLUSH);
  block.resize(block.size() - stream.avail_out);
  deflateEnd(&stream);
  const uLong block_crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), kMebibyte);
  uLong crc = 0;
  for (uint32_t i = 0; i < mebibytes; ++i) crc = crc32_combine(crc, block_crc, kMebibyte);
  ZipMember member;
  member.name = std::move(name);
  member.method = 8;
  member.crc = static_cast<uint32_t>(crc);
  member.data = Repeat(block, mebibytes) + Hex("03 00");  // An empty final block.
  member.compressed_size = static_cast<uint32_t>(member.data.size());
  member.size = mebibytes << 20;
  return member;
}

// Following the members of an "Index.zip", which may itself be 100 times the document's file,
// passes over what they inflate to at opening: here some 1.2 GiB, past 1 GiB and 100 times the
// file, where the same members at the top pass over no more than their file allows.
TEST_F(KeynoteText, RefusesADocumentWhoseFollowingAtOpeningPassesItsBound) {
  std::vector<ZipMember> members = {MemberOf({"a.iwa", Chunks(Archive({Storage("a")}))})};
  for (const char* name : {"Data/1", "Data/2", "Data/3", "Data/4", "Data/5"}) {
    members.push_back(FlushedZeros(name, 250));
  }
  const std::string inner = ZipOfMembers(members, ZipForm::kDataDescriptors);
  WriteZip(folder_ / "far.key", {{"Index.zip", inner}});
  ExpectError(
      "far.key",
      "Index.zip: following its members' deflate streams to their ends passes over more than 1 GiB "
      "and 100 times the size of its file");
}

// Data that decompresses some 20 times and then inflates some 20 times: an archive of 8 random
// bytes for every 4,096 zeros.
std::string BulkyData(size_t size) {
  std::minstd_rand random(1);
  std::string bytes;
  while (bytes.size() < size) {
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(random());
    bytes.append(4096, '\0');
  }
  bytes.resize(size);
  return Archive({{3000, bytes}});
}

// What the members decompress to counts as their blocks are served, against the size of the
// document's own file. The padding, stored, adds a byte to the file for each of its own.
TEST_F(KeynoteText, EndsADocumentWhoseMembersTogetherDecompressToMoreThanAHundredTimesItsFile) {
  constexpr uint64_t kFree = 1 << 20;
  // Enough archives that their charges come to more than a byte of the file allows.
  constexpr int kArchives = 8;
  const std::string text = Archive({Storage("exact")}) + Repeat(Archive({}), kArchives - 1);
  // What counts of the two members: their data, and their chunks and archives.
  const auto counted = [&text](size_t size) {
    const size_t bulky = BulkyData(size).size();
    return text.size() + bulky + host::kChunkCharge * (1 + (bulky + 65535) / 65536) +
           (kArchives + 1) * host::kArchiveCharge;
  };
  // That comes to 1 MiB and a multiple of 100 bytes.
  size_t size = 4 << 20;
  while ((counted(size) - kFree) % 100 != 0) ++size;
  const uint64_t data = counted(size);
  const Member bulky = {"b.iwa", Chunks(BulkyData(size))};
  const auto zip_with = [&](size_t padding) {
    return ZipOfMembers({MemberOf({"a.iwa", Chunks(text)}), MemberOf(bulky, Compression::kDeflated),
                         MemberOf({"Data/padding", std::string(padding, 'p')})});
  };
  const uint64_t unpadded = zip_with(0).size();
  ASSERT_LE(100 * unpadded + kFree, data);
  const uint64_t padding = (data - kFree) / 100 - unpadded;
  WriteFile(folder_ / "exact.key", zip_with(padding));
  WriteFile(folder_ / "over.key", zip_with(padding - 1));
  ASSERT_EQ(100 * fs::file_size(folder_ / "exact.key") + kFree, data);

  // Held whole, an "Index.zip" counts as data too: the same zip file, stored as one, passes the
  // bound of its document by what it holds.
  WriteZip(folder_ / "inner.key", {{"Index.zip", zip_with(padding)}});
  ASSERT_LT(data, 100 * fs::file_size(folder_ / "inner.key") + kFree);

  ExpectText("keynote-text exact.key", "exact\n");
  ExpectError(
      "over.key",
      "its members' data, with 64 bytes for each chunk and 16 for each archive, comes to more "
      "than 1 MiB and 100 times",
      "exact\n");
  ExpectError(
      "inner.key",
      "its members' data, with 64 bytes for each chunk and 16 for each archive, and the Index.zip "
      "held whole come to more than 1 MiB and 100 times",
      "exact\n");
}

// Each member's data is within what the members may decompress to, but each byte that is not
// UTF-8 becomes three bytes of text. Each member's text is within the limit too, but together they
// pass it.
TEST_F(KeynoteText, EndsADocumentWhoseTextComesToMoreThanAHundredTimesItsFile) {
  constexpr size_t kMemberData = 300'000;
  const std::string zip = ZipOf(Copies(Iwa("", {Storage(std::string(kMemberData, '\xff'))}), 2),
                                Compression::kDeflated);
  WriteFile(folder_ / "wordy.key", zip);
  WriteFile(folder_ / "folder.key" / "Index.zip", zip);
  WriteZip(folder_ / "inner.key", {{"Index.zip", zip}});
  // The size that counts is that of the document's own file, whatever zip file lies inside it.
  const struct {
    const char* document;
    const char* file;
  } rows[] = {{"wordy.key", "wordy.key"},
              {"folder.key", "folder.key/Index.zip"},
              {"inner.key", "inner.key"}};
  const std::string replacement = "\xEF\xBF\xBD";
  const std::string line = Repeat(replacement, kMemberData);
  for (const auto& row : rows) {
    const size_t limit = 100 * fs::file_size(folder_ / row.file) + (1 << 20);
    // The second line ends where a whole character and its newline no longer fit.
    ExpectError(row.document,
                "its text comes to more than 1 MiB and 100 times the size of its file",
                line + "\n" + Repeat(replacement, (limit - line.size() - 2) / 3) + "\n");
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
  EXPECT_THAT(result.err,
              MatchesRegex(".*large.iwa: out of memory\n.*greedy.iwa: out of memory\n"));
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
