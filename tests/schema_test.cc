// What a caller can observe of the message classes: each kind of behaviour once, across the
// schemas.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "KNArchives.pb.h"
#include "TSPArchiveMessages.pb.h"
#include "tests/support/document_builder.h"

namespace amdel8::test {
namespace {

using google::protobuf::MessageLite;

// The default instance stands for its class: `New()` on it makes an empty message of that class,
// so a table can name types by pointer.
template <typename Message>
const MessageLite* const kType = &Message::default_instance();

// Parses without asking for required fields, so that a row can hold a fragment. A failed parse
// fails the test, but what was read is still returned.
std::unique_ptr<MessageLite> Parse(const MessageLite* type, const std::string& bytes) {
  std::unique_ptr<MessageLite> message(type->New());
  EXPECT_TRUE(message->ParsePartialFromString(bytes));
  return message;
}

// `read` is parsed as `type`, and serializing the result must give exactly `written`.
struct Rewrite {
  const char* name;
  const MessageLite* type;
  std::string read;
  std::string written;
};

// The size is computed first and compared on its own, so that a field counted but not written, or
// the reverse, shows up as such.
void ExpectRewrites(const std::vector<Rewrite>& rows) {
  for (const Rewrite& row : rows) {
    SCOPED_TRACE(row.name + (" in " + row.type->GetTypeName()));
    const auto message = Parse(row.type, row.read);
    EXPECT_EQ(message->ByteSizeLong(), row.written.size());
    EXPECT_EQ(message->SerializePartialAsString(), row.written);
  }
}

TEST(Schemas, DropUnknownData) {
  // A tag is the field number times 8 plus the wire type, so 48 07 is field 9 with the value 7. In
  // the packed row, 5a 03 opens field 11 with three values, of which 63 is dropped. In the nested
  // row two levels lose data and the lengths shrink with them: 12 08 becomes 12 02.
  ExpectRewrites({
      {"unknown number", kType<TSP::Reference>, Hex("08 01 48 07"), Hex("08 01")},
      {"unknown group", kType<TSK::TreeNode>, Hex("4b 08 01 4c 0a 00"), Hex("0a 00")},
      {"no fields at all", kType<TSCH::ChartPasteboardAdditionsArchive>, Hex("08 01"), ""},
      {"wrong wire type", kType<TSWP::StorageArchive>, Hex("28 01 1a 01 61"), Hex("1a 01 61")},
      {"unregistered extension", kType<TSS::ThemeArchive>, BytesField(101, "x"), ""},
      {"extension of the wrong wire type", kType<TSD::FillArchive>, VarintField(100, 1), ""},
      {"stray enumeration value", kType<TSP::Color>, Hex("08 00"), ""},
      {"stray after valid value", kType<KN::PlaceholderArchive>, Hex("10 01 10 07"), Hex("10 01")},
      {"stray in a packed run", kType<TSWP::ListStyleArchive>, Hex("5a 03 01 63 02"),
       Hex("58 01 58 02")},
      {"nested", kType<TSP::ArchiveInfo>, Hex("12 08 78 01 22 04 10 09 78 01"), Hex("12 02 22 00")},
      {"inside an extension", kType<TSD::FillArchive>, BytesField(100, Hex("20 01 78 01")),
       BytesField(100, Hex("20 01"))},
  });
}

TEST(Schemas, DropUnknownDataAlsoWhenTheParseFails) {
  TSP::Reference reference;
  // The last byte, 0f, is a tag of wire type 7, which does not exist, so the parse stops there.
  // What came before stays in the message, without field 9.
  EXPECT_FALSE(reference.ParsePartialFromString(Hex("08 01 48 07 0f")));
  EXPECT_EQ(reference.SerializePartialAsString(), Hex("08 01"));
}

TEST(Schemas, ReadPackedAndUnpackedAlikeAndWriteAsDeclared) {
  // The first row mixes both forms: 10 01 and 10 04 are single values around the run 12 02 02 03,
  // and all four come out as one run in the order read. In the last row, 62 04 is a run of one
  // float in field 12, written back under 65, the tag of a lone four-byte value.
  ExpectRewrites({
      {"packed", kType<TSP::MessageInfo>, Hex("10 01 12 02 02 03 10 04"), Hex("12 04 01 02 03 04")},
      {"unpacked", kType<TSCH::ChartMediatorArchive>, Hex("10 01 12 02 02 03"),
       Hex("10 01 10 02 10 03")},
      {"unpacked floats", kType<TSWP::ListStyleArchive>, Hex("62 04 00 00 80 3f"),
       Hex("65 00 00 80 3f")},
  });
}

TEST(Schemas, WritePresentFieldsInNumberOrder) {
  // Field 3 with -1. A negative enumeration value is extended to 64 bits, which takes ten bytes at
  // seven bits each.
  const std::string minus_one = Hex("18 ff ff ff ff ff ff ff ff ff 01");
  ExpectRewrites({
      {"10 declared before 5", kType<TSWP::StorageArchive>, Hex("50 01 2a 00"), Hex("2a 00 50 01")},
      {"9 declared before 6", kType<TSP::PasteboardObject>, Hex("4a 00 32 00"), Hex("32 00 4a 00")},
      {"two-byte tag", kType<TSP::DataInfo>, Hex("9a 06 01 61 08 01"), Hex("08 01 9a 06 01 61")},
      {"extensions last", kType<TSS::ThemeArchive>, Hex("c2 07 00 a2 06 00 1a 00"),
       Hex("1a 00 a2 06 00 c2 07 00")},
      {"a default that is present", kType<TSP::ComponentInfo>, Hex("48 01"), Hex("48 01")},
      {"a negative enumeration value", kType<TSP::FieldInfo>, minus_one, minus_one},
  });
}

TEST(Schemas, RegisterAllEighteenExtensionsAtLoad) {
  // Unknown data is dropped, so only a registered extension is written back.
  const auto kept = [](const MessageLite* type, const std::string& field) {
    return Rewrite{"extension", type, field, field};
  };
  // An extension number belongs to the message it extends, so 10000 can recur here, as a number in
  // one message and as bytes in another.
  ExpectRewrites({
      kept(kType<TSS::ThemeArchive>, BytesField(100, Hex("0a 00"))),
      kept(kType<TSS::ThemeArchive>, BytesField(110, Hex("0a 00"))),
      kept(kType<TSS::ThemeArchive>, BytesField(120, Hex("0a 00"))),
      kept(kType<TSD::FillArchive>, BytesField(100, Hex("20 01"))),
      kept(kType<TSCH::ChartDrawableArchive>, BytesField(10000, Hex("30 01"))),
      kept(kType<TSCH::ChartArchive>, VarintField(10000, 5)),
      kept(kType<TSCH::ChartArchive>, BytesField(10001, "data")),
      kept(kType<TSCH::ChartArchive>, VarintField(10002, 1)),
      kept(kType<TSK::FormatStructArchive>, BytesField(10000, "a")),
      kept(kType<TSK::FormatStructArchive>, BytesField(10001, "b")),
      kept(kType<TSCH::ChartStyleArchive>, BytesField(10000, "")),
      kept(kType<TSCH::ChartNonStyleArchive>, BytesField(10000, "")),
      kept(kType<TSCH::LegendStyleArchive>, BytesField(10000, "")),
      kept(kType<TSCH::LegendNonStyleArchive>, BytesField(10000, "")),
      kept(kType<TSCH::ChartAxisStyleArchive>, BytesField(10000, "")),
      kept(kType<TSCH::ChartAxisNonStyleArchive>, BytesField(10000, "")),
      kept(kType<TSCH::ChartSeriesStyleArchive>, BytesField(10000, "")),
      kept(kType<TSCH::ChartSeriesNonStyleArchive>, BytesField(10000, "")),
  });
}

// `other_value` must set the field to something other than its default. The type of `value` is
// taken from the getter alone, so an argument of another type is converted instead of making the
// deduction fail.
template <typename Message, typename Value>
void ExpectDefault(Value (Message::*field)() const, std::type_identity_t<Value> value,
                   const std::string& other_value) {
  Message message;
  SCOPED_TRACE(message.GetTypeName());
  EXPECT_EQ((message.*field)(), value);
  ASSERT_TRUE(message.ParsePartialFromString(other_value));
  // Shows that the getter reads the field: one that returned a constant would pass the other
  // checks.
  EXPECT_NE((message.*field)(), value);
  message.Clear();
  EXPECT_EQ((message.*field)(), value);
  // Clearing must also forget that the field was present, or its default would still be written.
  EXPECT_EQ(message.ByteSizeLong(), 0U);
}

TEST(Schemas, ReadNonZeroDefaultsWhenNewAndWhenCleared) {
  ExpectDefault(&TSP::ComponentInfo::flag_9, true, Hex("48 00"));
  ExpectDefault(&TSP::Color::color_model, TSP::Color::COLOR_MODEL_1, Hex("08 02"));
  ExpectDefault(&TSS::StylesheetArchive::flag_4, true, Hex("20 00"));
  ExpectDefault(&TSD::ShadowArchive::value_2, 315.0F, Hex("15 00 00 00 00"));
  ExpectDefault(&TSWP::StorageArchive::kind_type, TSWP::StorageArchive::KIND_TYPE_3, Hex("08 00"));
  ExpectDefault(&TSWP::ListStyleArchive::writing_direction_type,
                TSWP::WRITING_DIRECTION_TYPE_MINUS_1, VarintField(24, 1));
  // 81 01 is the tag 129, field 16 with eight bytes, here 0.0.
  ExpectDefault(&KN::ShowArchive::value_16, 900.0, Hex("81 01 00 00 00 00 00 00 00 00"));
}

TEST(Schemas, CheckRequiredFieldsAtAnyDepthAndThroughExtensions) {
  const struct {
    const MessageLite* type;
    std::vector<int> path;  // The fields around a TSP.Reference, innermost first.
  } rows[] = {
      {kType<TSP::Reference>, {}},
      {kType<TSWP::StorageArchive>, {2, 1, 5}},
      {kType<TSS::ThemeArchive>, {1, 120}},
      {kType<TSCH::ChartDrawableArchive>, {4, 10000}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type->GetTypeName());
    // Wraps from the inside out. For {2, 1, 5} the reference goes into field 2, the message around
    // it gains its own field 1, and the whole goes into field 1 and then field 5.
    const auto embed = [&row](std::string bytes) {
      for (const int number : row.path) {
        bytes = BytesField(number, bytes);
        if (number == 2) bytes += VarintField(1, 0);  // An attribute's own required field.
      }
      return bytes;
    };
    // The reference alone decides: with its field 1 set the outermost message is complete, and
    // with the reference empty it is not.
    EXPECT_TRUE(Parse(row.type, embed(Hex("08 01")))->IsInitialized());
    EXPECT_FALSE(Parse(row.type, embed(""))->IsInitialized());
  }
}

TEST(Schemas, MergeScalarsListsMessagesAndExtensions) {
  const struct {
    const char* name;
    const MessageLite* type;
    std::string target, source, merged;
  } rows[] = {
      {"scalars", kType<TSP::Reference>, Hex("08 01 10 02"), Hex("08 03"), Hex("08 03 10 02")},
      {"lists", kType<TSWP::StorageArchive>, Hex("1a 01 61"), Hex("1a 01 62"),
       Hex("1a 01 61 1a 01 62")},
      {"messages", kType<TSK::CommandArchive>, Hex("0a 02 08 01"), Hex("0a 02 18 01 12 00"),
       Hex("0a 04 08 01 18 01 12 00")},
      {"extensions", kType<TSD::FillArchive>, BytesField(100, Hex("20 01")),
       BytesField(100, Hex("12 00")), BytesField(100, Hex("12 00 20 01"))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto target = Parse(row.type, row.target);
    // Both sides must be of one class, which the row's single `type` ensures. In the row of
    // messages, the two bodies of field 1 are joined rather than replaced, so lengths 2 and 2
    // become 4.
    target->CheckTypeAndMergeFrom(*Parse(row.type, row.source));
    EXPECT_EQ(target->SerializePartialAsString(), row.merged);
  }
}

TEST(Schemas, RefuseNestingDeeperThanOneHundred) {
  std::string bytes;
  // Each turn wraps the bytes in one more level, so they end up 100 levels deep below `path`, and
  // the last check adds the 101st.
  for (int depth = 0; depth < 100; ++depth) bytes = BytesField(2, bytes);
  TSCH::ChartSelectionPathArchive path;
  EXPECT_TRUE(path.ParseFromString(bytes));
  EXPECT_FALSE(path.ParseFromString(BytesField(2, bytes)));
}

}  // namespace
}  // namespace amdel8::test
