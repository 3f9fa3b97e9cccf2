// The player's own number, GUID and hex parsing and its formatting: the
// limits of each width and the byte order of GUIDs, which a transcript would
// show only one value at a time.
#include <cfgdb_script/text.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace cfgdb::script {
namespace {

// Checks the text helpers directly, without a script around them. Words go through S into
// ParseNumber, ParseGuid and ParseHex, whose fault result is checked along with the value they
// store. For output, a Writer is given a sink that gathers its text in a Collected, usually by way
// of Written. The writer has to go out of scope before the gathered text is compared, because
// short output need not reach the sink earlier.
Span S(const char *Text) { return SpanOf(Text); }

// One row of the width table. Value is compared only when Fault is None; the refused rows carry a
// 0 that is not looked at.
struct NumberCase {
  const char *Word;
  unsigned Bits;
  NumberFault Fault;
  UINT64 Value;
};

TEST(ParseNumber, EachWidthTakesZeroAndItsMaximumAndRefusesOneMore) {
  const NumberCase Cases[] = {
      {"0", 8, NumberFault::None, 0},
      {"255", 8, NumberFault::None, 255},
      {"0xff", 8, NumberFault::None, 255},
      {"256", 8, NumberFault::OutOfRange, 0},
      {"0x100", 8, NumberFault::OutOfRange, 0},
      {"65535", 16, NumberFault::None, 65535},
      {"0xFFFF", 16, NumberFault::None, 65535},
      {"65536", 16, NumberFault::OutOfRange, 0},
      {"0x10000", 16, NumberFault::OutOfRange, 0},
      {"4294967295", 32, NumberFault::None, 0xFFFFFFFFu},
      {"0xffffffff", 32, NumberFault::None, 0xFFFFFFFFu},
      {"4294967296", 32, NumberFault::OutOfRange, 0},
      {"0x100000000", 32, NumberFault::OutOfRange, 0},
      {"18446744073709551615", 64, NumberFault::None, ~0ull},
      {"0xffffffffffffffff", 64, NumberFault::None, ~0ull},
      {"18446744073709551616", 64, NumberFault::OutOfRange, 0},
      {"0x10000000000000000", 64, NumberFault::OutOfRange, 0},
      // A value that wraps 64 bits exactly once must not pass for a small one.
      {"36893488147419103232", 64, NumberFault::OutOfRange, 0},
      // Leading zeros are not range.
      {"000000000000000000000000255", 8, NumberFault::None, 255},
      {"0x0000000000000000000000ff", 8, NumberFault::None, 255},
      {"0X1F", 8, NumberFault::None, 31},
  };
  for (const NumberCase &Case : Cases) {
    // No row expects 12345, so it shows both a success that stored nothing and a refusal that
    // wrote to the output.
    UINT64 Value = 12345;
    EXPECT_EQ(ParseNumber(S(Case.Word), Case.Bits, &Value), Case.Fault) << Case.Word << " in " << Case.Bits << " bits";
    if (Case.Fault == NumberFault::None) {
      EXPECT_EQ(Value, Case.Value) << Case.Word;
    } else {
      EXPECT_EQ(Value, 12345u) << Case.Word << " left the value as it was";
    }
  }
}

TEST(ParseNumber, RefusesWhatIsNotAnUnsignedNumber) {
  // The last word is also too large for 64 bits, but its trailing z makes it NotANumber rather
  // than OutOfRange: being a number is decided over the whole word. A bare prefix, a sign or a
  // trailing blank is refused as well.
  for (const char *Word : {"", "0x", "-1", "+1", "1a", "0x1g", "1 ", "0b1", "x10", "0xx1", "99999999999999999999z"}) {
    UINT64 Value = 0;
    EXPECT_EQ(ParseNumber(S(Word), 64, &Value), NumberFault::NotANumber) << "'" << Word << "'";
  }
}

TEST(ParseGuid, TheFirstThreeGroupsAreNumbersAndTheLastTwoBytesInOrder) {
  EFI_GUID Guid = {};
  ASSERT_TRUE(ParseGuid(S("01F34D25-4DE2-23AD-3FF3-36353FF323F1"), &Guid));
  // The first group, 01F34D25, lies in memory as 25 4D F3 01, and 4DE2 as E2 4D, lowest byte
  // first. From 3FF3 on, the bytes keep the order in which they are written.
  const UINT8 Memory[16] = {0x25, 0x4D, 0xF3, 0x01, 0xE2, 0x4D, 0xAD, 0x23,
                            0x3F, 0xF3, 0x36, 0x35, 0x3F, 0xF3, 0x23, 0xF1};
  EXPECT_EQ(std::memcmp(&Guid, Memory, 16), 0);

  EFI_GUID Braced = {};
  ASSERT_TRUE(ParseGuid(S("{01f34d25-4de2-23ad-3ff3-36353ff323f1}"), &Braced));
  EXPECT_EQ(std::memcmp(&Guid, &Braced, 16), 0) << "braces and case do not change the value";
}

TEST(ParseGuid, RefusesMalformedText) {
  // Some of these keep the usual 36 characters, such as the one whose first hyphen has moved to
  // the end, so checking the length is not enough. Braces count only as a pair. The word null is
  // refused here, although a script line may use it where GUID|null is shown.
  for (const char *Word : {"", "01F34D25-4DE2-23AD-3FF3-36353FF323F", "01F34D25-4DE2-23AD-3FF3-36353FF323F1A",
                           "01F34D254DE2-23AD-3FF3-36353FF323F1-", "01F34D25-4DE2-23AD-3FF336353FF323F1",
                           "{01F34D25-4DE2-23AD-3FF3-36353FF323F1", "01F34D25-4DE2-23AD-3FF3-36353FF323F1}",
                           "G1F34D25-4DE2-23AD-3FF3-36353FF323F1", "01F34D25-4DE2-23AD-3FF3-36353FF323FZ",
                           "01F34D25-4DE2-23AD-3F-F36353FF323F1", "null"}) {
    EFI_GUID Guid = {};
    EXPECT_FALSE(ParseGuid(S(Word), &Guid)) << Word;
  }
}

TEST(ParseHex, ReadsBytesInOrderAndTellsOddFromNotHex) {
  UINT8 Bytes[4] = {};
  // Starts at a length that no case expects, so the 3 below must have been stored by the call.
  UINTN Length = 99;
  ASSERT_EQ(ParseHex(S("0aFf10"), Bytes, &Length), HexFault::None);
  ASSERT_EQ(Length, 3u);
  EXPECT_EQ(Bytes[0], 0x0A);
  EXPECT_EQ(Bytes[1], 0xFF);
  EXPECT_EQ(Bytes[2], 0x10);

  // A single hyphen is the way to write no bytes. It needs no destination, and Length must drop
  // from 3 to 0.
  ASSERT_EQ(ParseHex(S("-"), nullptr, &Length), HexFault::None);
  EXPECT_EQ(Length, 0u);
  // All three characters are hex digits, so only the count is at fault; "0g" has an even count and
  // fails on its second character.
  EXPECT_EQ(ParseHex(S("abc"), nullptr, &Length), HexFault::OddLength);
  EXPECT_EQ(ParseHex(S("0g"), nullptr, &Length), HexFault::NotHex);
  EXPECT_EQ(ParseHex(S("--"), nullptr, &Length), HexFault::NotHex);
  // Unlike numbers, hex data takes no 0x prefix.
  EXPECT_EQ(ParseHex(S("0x12"), nullptr, &Length), HexFault::NotHex);
}

// Collects what a Writer hands its sink.
struct Collected {
  std::string Text;
  int Writes = 0;
  // Static, because the sink holds a plain function pointer; the object comes back through
  // Context. Counting the calls lets a test see whether a line arrived in pieces.
  static void Write(VOID *Context, const CHAR8 *Text, UINTN Length) {
    auto *Self = static_cast<Collected *>(Context);
    Self->Text.append(Text, Length);
    ++Self->Writes;
  }
};

// Runs Fill on a fresh Writer and returns what reached the sink. The inner block ends the writer's
// life before Out.Text is read, so text handed over on destruction is included. Out is declared
// first and therefore outlives the writer that points to it.
template <typename Body>
std::string Written(Body &&Fill) {
  Collected Out;
  const CFGDB_SCRIPT_SINK Sink = {Collected::Write, &Out};
  {
    Writer W(&Sink);
    Fill(W);
  }
  return Out.Text;
}

TEST(Writer, DecimalCoversTheWhole64BitRange) {
  EXPECT_EQ(Written([](Writer &W) { W.Decimal(0); }), "0");
  EXPECT_EQ(Written([](Writer &W) { W.Decimal(4294967295u); }), "4294967295");
  EXPECT_EQ(Written([](Writer &W) { W.Decimal(4294967296ull); }), "4294967296");
  // This value is above the signed 64-bit range, and its 19 zeros must all be printed.
  EXPECT_EQ(Written([](Writer &W) { W.Decimal(10000000000000000000ull); }), "10000000000000000000");
  EXPECT_EQ(Written([](Writer &W) { W.Decimal(~0ull); }), "18446744073709551615");
}

// The width is a minimum: 0x2a at width 8 gains six zeros, while 0x1234 at width 2 keeps its four
// digits.
TEST(Writer, HexPadsToTheWidthAndNeverCuts) {
  EXPECT_EQ(Written([](Writer &W) { W.Hex(0, 1); }), "0");
  EXPECT_EQ(Written([](Writer &W) { W.Hex(0x2a, 8); }), "0000002a");
  EXPECT_EQ(Written([](Writer &W) { W.Hex(0x1234, 2); }), "1234");
  EXPECT_EQ(Written([](Writer &W) { W.Hex(~0ull, 16); }), "ffffffffffffffff");
}

TEST(Writer, StatusesWithoutANameAreShownAsNumbers) {
  EXPECT_EQ(Written([](Writer &W) { W.Status(EFI_SUCCESS); }), "EFI_SUCCESS");
  EXPECT_EQ(Written([](Writer &W) { W.Status(EFI_BUFFER_TOO_SMALL); }), "EFI_BUFFER_TOO_SMALL");
  EXPECT_EQ(Written([](Writer &W) { W.Status(EFI_OUT_OF_RESOURCES); }), "EFI_OUT_OF_RESOURCES");
  // A standard status code can still lack a name in the writer. It is then shown as 0x and at
  // least eight hex digits, so 1 becomes 0x00000001.
  EXPECT_EQ(Written([](Writer &W) { W.Status(EFI_DEVICE_ERROR); }), "0x80000007");
  EXPECT_EQ(Written([](Writer &W) { W.Status(1); }), "0x00000001");
}

TEST(Writer, GuidIsUpperCaseWithoutBracesAndRoundTrips) {
  EFI_GUID Guid = {};
  ASSERT_TRUE(ParseGuid(S("{06e81c58-4ad7-44bc-8390-f10265f72480}"), &Guid));
  EXPECT_EQ(Written([&](Writer &W) { W.Guid(&Guid); }), "06E81C58-4AD7-44BC-8390-F10265F72480");
}

TEST(Writer, QuotedWordsShowEveryByteReadablyAndStayShort) {
  // The quote and the backslash are escaped too, so a quote inside the word cannot be taken for
  // the closing one.
  EXPECT_EQ(Written([](Writer &W) { W.Quoted(Span{"a\tb'\\\xff", 6}); }), "'a\\x09b\\x27\\x5c\\xff'");
  const std::string Long(100, 'z');
  // Of the 100 characters 48 are kept, and the dots stand inside the closing quote.
  EXPECT_EQ(Written([&](Writer &W) { W.Quoted(Span{Long.data(), Long.size()}); }),
            "'" + std::string(48, 'z') + "...'");
}

TEST(Writer, ALineLongerThanTheBufferArrivesWhole) {
  Collected Out;
  const CFGDB_SCRIPT_SINK Sink = {Collected::Write, &Out};
  // Each byte prints as two digits, so the line comes to 2004 characters with "db " and the line
  // end.
  std::string Bytes(1000, '\x5a');
  {
    Writer W(&Sink);
    W.Text("db ").Bytes(reinterpret_cast<const UINT8 *>(Bytes.data()), Bytes.size()).EndLine();
  }
  std::string Expected = "db ";
  for (int Index = 0; Index < 1000; ++Index) {
    Expected += "5a";
  }
  EXPECT_EQ(Out.Text, Expected + "\n");
  // More than one write shows that the line was passed on in parts, which the comparison of the
  // joined text cannot tell.
  EXPECT_GT(Out.Writes, 1);
}

}  // namespace
}  // namespace cfgdb::script
