// The stream ends stage: where a reader that follows the stream ends each member, as the spans pass
// over their data, and then by following the deflated members that need it.

#include "host/zip/cursor.h"
#include "host/zip/raw_inflater.h"
#include "host/zip/stages.h"

namespace amdel8::host {
namespace {

// Never said, since the size of what is read is checked first.
constexpr Damage kUnread = {Refusal::kStreamEnd, "a data descriptor is cut short"};

// Where a reader that follows the stream ends a deflated member, against where its entry does.
enum class StreamEnd {
  kAtCompressedSize,
  kBefore,
  kAfter,    // It reads on into what follows.
  kNowhere,  // The data is damaged, and no reader can go on.
  kYields,   // It yields data, though its entry says that it holds none.
};

// Inflates the member's data through `input` into `output`, over and over, to find where its
// deflate stream ends. What it passes over is spent from `budget` as it goes, and never more than
// one byte past what is left of it. An empty member is given room for one byte, which it must not
// take.
StreamEnd FindEnd(RawInflater& inflater, const ZipBytes& bytes, const ZipEntry& entry,
                  std::span<char> input, std::span<char> output, DocumentBudget& budget) {
  z_stream& stream = inflater.stream();
  if (inflateReset(&stream) != Z_OK) throw std::bad_alloc();
  uint64_t offset = entry.data_offset;
  uint64_t left = entry.compressed_size;
  stream.avail_in = 0;
  while (true) {
    inflater.Feed(bytes, offset, left, input);
    const size_t room =
        entry.size == 0 ? 1 : std::min<uint64_t>(output.size(), budget.following_left() + 1);
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(room);
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (stream.avail_out != room && entry.size == 0) return StreamEnd::kYields;
    budget.SpendFollowing(room - stream.avail_out);
    switch (result) {
      case Z_OK:
        break;
      case Z_STREAM_END:
        return stream.avail_in == 0 && left == 0 ? StreamEnd::kAtCompressedSize
                                                 : StreamEnd::kBefore;
      case Z_BUF_ERROR:  // Only for want of input, since there is room for output.
        return StreamEnd::kAfter;
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:
        return StreamEnd::kNowhere;
    }
  }
}

// Whether the fields of a descriptor, that a reader takes from `fields`, give the checksum or the
// compressed size, in 4 or 8 bytes, of the `size` bytes before it.
bool GivesEnd(std::string_view fields, uint32_t crc, uint64_t size) {
  Cursor cursor(fields, kUnread);
  if (cursor.left() < 4) return false;
  if (cursor.Read32() == crc) return true;
  if (cursor.left() < 4) return false;
  const std::string_view sizes = fields.substr(4);
  if (Cursor(sizes, kUnread).Read32() == size) return true;
  return sizes.size() >= 8 && Cursor(sizes, kUnread).Read64() == size;
}

// Passes over the next `size` bytes of `file`, and returns whether they hold a signature of the
// format. A signature that starts in them counts, whatever part of the file it ends in.
bool PassSignatures(uint64_t size, Window& file) {
  constexpr size_t kLookahead = 3;  // The rest of a signature that starts in a piece.
  for (uint64_t left = size; left > 0;) {
    const Window::Piece piece = file.PeekPiece(left, kLookahead);
    if (HoldsSignature(piece.bytes)) {
      file.Skip(left);
      return true;
    }
    file.Skip(piece.own);
    left -= piece.own;
  }
  return false;
}

// A reader that follows the stream finds the end of a stored member with a data descriptor by
// scanning for the descriptor's signature, whatever sizes its local header gives: some stop at the
// first signature followed by the checksum or the size of the bytes before it, others at the first
// signature whatever follows, and then, finding no part after what they take for the descriptor,
// look for the next signature of a part further on. So the data may hold a false descriptor only
// where it gives neither, and where no signature of a part follows it within the data, which the
// true descriptor then ends; and its checksum, unless encrypted, must be the one that the true
// descriptor gives. Reads the data through `file`, which it leaves at the descriptor.
void CheckStoredEnd(const ZipEntry& entry, Window& file) {
  constexpr std::string_view kSignature = kDataDescriptorBytes;
  // The rest of a descriptor that starts in a piece, or of a signature of a part.
  constexpr size_t kLookahead = kMaxDescriptorSize - 1;
  const auto refuse = [&entry] {
    Refuse(Refusal::kStreamEnd,
           Quoted(entry.name) +
               " holds what a reader that follows the stream takes for its data descriptor" +
               kTwoWays);
  };
  uint32_t crc = 0;
  uint64_t passed = 0;           // Of the data, before the piece.
  bool after_false_end = false;  // A false descriptor lies before.
  for (uint64_t left = entry.compressed_size; left > 0;) {
    const Window::Piece piece = file.PeekPiece(left, kLookahead);
    size_t summed = 0;  // Of the piece's own bytes, those in `crc`.
    for (size_t at = piece.bytes.find(kSignatureLead); at < piece.own;
         at = piece.bytes.find(kSignatureLead, at + 1)) {
      const std::string_view rest = piece.bytes.substr(at);
      if (!rest.starts_with(kSignature)) {
        if (after_false_end && HoldsSignature(rest.substr(0, kSignature.size()))) refuse();
        continue;
      }
      crc = Crc32(crc, piece.bytes.substr(summed, at - summed));
      summed = at;
      if (GivesEnd(rest.substr(kSignature.size()), crc, passed + at)) refuse();
      after_false_end = true;
    }
    crc = Crc32(crc, piece.bytes.substr(summed, piece.own - summed));
    file.Skip(piece.own);
    passed += piece.own;
    left -= piece.own;
  }
  // The checksum is of the bytes before encryption, which are never decrypted here.
  if (crc != entry.crc && !IsEncrypted(entry)) {
    Refuse(Refusal::kStreamEnd, Quoted(entry.name) +
                                    " has a wrong checksum, so a reader that follows the stream " +
                                    "would not find where it ends");
  }
}

}  // namespace

bool PassData(const ZipEntry& entry, bool has_descriptor, Window& file) {
  if (entry.method != kStored) return PassSignatures(entry.compressed_size, file);
  if (has_descriptor) {
    CheckStoredEnd(entry, file);
  } else {
    file.Skip(entry.compressed_size);  // Every reader takes its size as it stands.
  }
  return false;
}

// A reader that follows the stream ends a deflated member where its deflate stream ends, and where
// that is not where the next part starts, looks further on for one. With a data descriptor it reads
// the stream with no bound at all, and without one it may take a signature in the data for the
// next part, so in either case the stream is followed. So is an empty one, which every extractor
// inflates whatever its size says. Other methods and encrypted data cannot be followed here.
bool MustFollow(const ZipEntry& entry, bool has_descriptor, bool holds_signature) {
  if (entry.method == kStored) return false;
  const bool followable = entry.method == kDeflated && !IsEncrypted(entry);
  if (holds_signature && !followable) {
    Refuse(Refusal::kStreamEnd,
           Quoted(entry.name) + ": its data holds a signature of the format, and " +
               (IsEncrypted(entry) ? std::string("encrypted data") : MethodName(entry.method)) +
               " cannot be followed to its end here" + kTwoWays);
  }
  // Readers that follow the stream cannot decrypt it, and fail there.
  if (has_descriptor && !followable && !IsEncrypted(entry)) {
    Refuse(Refusal::kStreamEnd,
           Quoted(entry.name) + ": it leaves its end to a data descriptor, and " +
               MethodName(entry.method) + " cannot be followed to its end here" + kTwoWays);
  }
  const bool empty = entry.size == 0 && entry.compressed_size != 0;
  return followable && (holds_signature || has_descriptor || empty);
}

// A reader that follows the stream ends a deflated member where its deflate stream ends, so that
// must be where its compressed size ends. Following inflates the member, its output passed over
// and spent from the document's budget for following, which the zip files at every level of the
// document share. Damage that leaves the end where the entry says, or where no reader can go on,
// is reported when the member is read.
void FollowStreams(ZipContents& zip) {
  if (zip.followed.empty()) return;
  RawInflater inflater;
  const auto input = std::make_unique_for_overwrite<char[]>(kInputWindowSize);
  const auto output = std::make_unique_for_overwrite<char[]>(kOutputStep);
  for (const size_t index : zip.followed) {
    const ZipEntry& entry = zip.entries[index];
    switch (FindEnd(inflater, zip.bytes, entry, {input.get(), kInputWindowSize},
                    {output.get(), kOutputStep}, *zip.budget)) {
      case StreamEnd::kAtCompressedSize:
        break;
      case StreamEnd::kNowhere:
        if (entry.size == 0) Refuse(Refusal::kEmptyMember, EmptyButHoldsData(entry.name));
        break;
      case StreamEnd::kYields:
        Refuse(Refusal::kEmptyMember, EmptyButHoldsData(entry.name));
      case StreamEnd::kBefore:
        Refuse(
            Refusal::kStreamEnd,
            Quoted(entry.name) +
                ": damaged: bytes follow its compressed data, and a reader that follows the stream "
                "ends it where its deflate stream ends" +
                kTwoWays);
      case StreamEnd::kAfter:
        Refuse(
            Refusal::kStreamEnd,
            Quoted(entry.name) +
                ": its compressed data ends early, and a reader that follows the stream reads on "
                "past it" +
                kTwoWays);
    }
  }
}

}  // namespace amdel8::host
