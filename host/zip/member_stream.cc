// A member as it is opened and read, judged on the compressed bytes consumed as it goes, and spent
// from the document's budget.

#include "host/zip/raw_inflater.h"
#include "host/zip/stages.h"

namespace amdel8::host {
namespace {

constexpr char kZipBomb[] = ": possibly a zip bomb";

}  // namespace

std::string MethodName(uint16_t method) {
  constexpr std::pair<uint16_t, std::string_view> kNames[] = {
      {1, "shrinking"}, {6, "imploding"},  {9, "Deflate64"}, {12, "bzip2"},
      {14, "LZMA"},     {93, "Zstandard"}, {95, "XZ"},       {98, "PPMd"}};
  std::string number = "method " + std::to_string(method);
  for (const auto& [known, name] : kNames) {
    if (known == method) return std::string(name) + " (" + number + ")";
  }
  return number;
}

// What reading a member has come to.
struct MemberStream::State {
  State(const ZipContents& zip, const ZipEntry& entry)
      : bytes(&zip.bytes),
        budget(zip.budget),
        earns(zip.level == ZipLevel::kDocument),
        input_offset(entry.data_offset),
        input_left(entry.compressed_size),
        size(entry.size),
        output_left(entry.size),
        expected_crc(entry.crc),
        inflater(entry.method == kDeflated ? std::make_unique<Inflater>() : nullptr) {}

  size_t ReadStored(std::span<char> buffer);
  size_t Inflate(std::span<char> buffer);
  void Finish() const;

  struct Inflater {
    RawInflater zlib;
    z_stream& stream = zlib.stream();
    std::unique_ptr<char[]> window = std::make_unique_for_overwrite<char[]>(kInputWindowSize);
  };

  const ZipBytes* bytes;
  DocumentBudget* budget;
  bool earns;
  uint64_t input_offset;  // Of the next compressed byte.
  uint64_t input_left;
  uint64_t size;
  uint64_t output_left;  // What the member has yet to yield.
  uint32_t expected_crc;
  uint32_t crc = 0;
  bool ended = false;
  std::unique_ptr<Inflater> inflater;  // Null for a stored member.
};

MemberStream ZipFile::Open(size_t index) const {
  const ZipEntry& entry = contents_->entries[index];
  if (IsEncrypted(entry)) Refuse(Refusal::kMemberOpened, "encrypted, which is not read");
  if (entry.method != kStored && entry.method != kDeflated) {
    Refuse(Refusal::kMemberOpened,
           "compressed with " + MethodName(entry.method) + ", which is not read");
  }
  if (entry.compressed_size == 0 && entry.size != 0) {
    Refuse(Refusal::kMemberOpened,
           "damaged: " + std::to_string(entry.size) + " bytes without compressed data");
  }
  if (entry.method == kStored && entry.compressed_size != entry.size) {
    Refuse(Refusal::kMemberOpened, "damaged: stored, but its two sizes differ");
  }
  // Sound members yield exactly their size, so a member whose entry claims too much is refused
  // before it is read.
  const uint64_t allowed = std::max(kMemberFreeSize, entry.compressed_size * kMaxMemberRatio);
  if (entry.size > allowed && entry.compressed_size <= UINT64_MAX / kMaxMemberRatio) {
    Refuse(Refusal::kMemberOpened, "its size is more than " + std::to_string(kMaxMemberRatio) +
                                       " times its compressed size" + kZipBomb);
  }
  return MemberStream(std::make_unique<MemberStream::State>(*contents_, entry));
}

MemberStream::MemberStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

MemberStream::MemberStream(MemberStream&&) noexcept = default;
MemberStream& MemberStream::operator=(MemberStream&&) noexcept = default;
MemberStream::~MemberStream() = default;

size_t MemberStream::ReadSome(std::span<char> buffer) {
  State& state = *state_;
  const size_t count = state.inflater != nullptr ? state.Inflate(buffer) : state.ReadStored(buffer);
  state.budget->SpendInflation(count);
  state.crc = Crc32(state.crc, buffer.first(count));
  state.output_left -= count;
  if (count == 0) state.Finish();
  return count;
}

size_t MemberStream::State::ReadStored(std::span<char> buffer) {
  const size_t count = std::min<uint64_t>(buffer.size(), output_left);
  bytes->ReadAt(input_offset, buffer.first(count));
  input_offset += count;
  if (earns) budget->EarnInflation(count);
  return count;
}

size_t MemberStream::State::Inflate(std::span<char> buffer) {
  z_stream& stream = inflater->stream;
  // Once the member has yielded its size, one byte more may only be asked for, to meet the end.
  char probe;
  const std::span<char> out =
      output_left > 0 ? buffer.first(std::min({buffer.size(), output_left, kOutputStep}))
                      : std::span<char>(&probe, 1);
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const uint64_t consumed = stream.total_in;
  while (!ended && stream.avail_out == out.size()) {
    inflater->zlib.Feed(*bytes, input_offset, input_left,
                        {inflater->window.get(), kInputWindowSize});
    switch (inflate(&stream, Z_NO_FLUSH)) {
      case Z_OK:
        break;
      case Z_STREAM_END:
        ended = true;
        break;
      case Z_BUF_ERROR:  // Only for want of input, since there is room for output.
        Refuse(Refusal::kMemberRead, "its compressed data ends early");
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      default:
        Refuse(Refusal::kMemberRead, "its compressed data is damaged");
    }
  }
  if (earns) budget->EarnInflation(stream.total_in - consumed);
  const size_t count = out.size() - stream.avail_out;
  if (output_left == 0 && count > 0)
    Refuse(Refusal::kMemberRead, "larger than its directory entry says");
  // Judged on the compressed bytes consumed, which a lying compressed size cannot raise.
  const uint64_t yielded = size - output_left + count;
  if (yielded > kMemberFreeSize && yielded > stream.total_in * kMaxMemberRatio) {
    Refuse(Refusal::kMemberRead, "its first " + std::to_string(stream.total_in) +
                                     " compressed bytes inflate to more than " +
                                     std::to_string(kMaxMemberRatio) + " times as many" + kZipBomb);
  }
  return count;
}

void MemberStream::State::Finish() const {
  if (output_left != 0) Refuse(Refusal::kMemberRead, "smaller than its directory entry says");
  if (inflater != nullptr && (inflater->stream.avail_in != 0 || input_left != 0)) {
    Refuse(Refusal::kMemberRead, "damaged: bytes follow its compressed data");
  }
  if (crc != expected_crc) Refuse(Refusal::kMemberRead, "its checksum is wrong");
}

}  // namespace amdel8::host
