/*
 * Feeds byte strings to the key decoder and compares the keys that come out. Decode plays the
 * terminal: it hands over one byte a call, then reports the end, and collects keys until the
 * decoder has none left. C and S build the expected keys, with either the first or the second
 * number set and the other zero. A break request is not among the keys, so it is checked apart,
 * through TakeBreakRequest.
 */
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

namespace {

using platform::Key;

std::vector<Key> Decode(const std::string& bytes) {
  size_t i = 0;
  // The cast keeps bytes from 0x80 up positive where char is signed, so a 0xff byte arrives as 255
  // and is not taken for the -1 that ends the input.
  platform::KeyDecoder decoder(
      [&]() -> int { return i < bytes.size() ? static_cast<uint8_t>(bytes[i++]) : -1; });
  std::vector<Key> keys;
  while (auto k = decoder.Next()) keys.push_back(*k);
  return keys;
}

Key C(int code) {
  return Key{static_cast<uint8_t>(code), 0};
}
Key S(int scan) {
  return Key{0, static_cast<uint8_t>(scan)};
}

TEST(KeyDecoder, BytesBecomePcKeys) {
  struct Case {
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"A1 ", {C('A'), C('1'), C(' ')}},
      {"\r\n\r\n", {C(13), C(13)}},
      {"\n\r", {C(13), C(13)}},
      {"\r\r", {C(13), C(13)}},
      {"\x7f\x08", {C(8), C(8)}},
      {"\x1b", {C(27)}},
      {"\x1bx", {C(27), C('x')}},
      {"\x1b[D\x1b[A\x1b[B\x1b[C", {S(75), S(72), S(80), S(77)}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {S(59), S(60), S(61), S(62)}},
      {"\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {S(63), S(64), S(68), S(133), S(134)}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {S(71), S(79), S(71), S(79)}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {S(82), S(83), S(73), S(81)}},
      {"\x1b[1;5D", {S(75)}},
      {"\xe9", {C(0xe9)}},
      // Not a known sequence: Esc, then the other bytes as keys.
      {"\x1bOUT", {C(27), C('O'), C('U'), C('T')}},
      {"\x1b[99~x", {C(27), C('['), C('9'), C('9'), C('~'), C('x')}},
      {"\x1b[", {C(27), C('[')}},
      {"\x1b[1\r", {C(27), C('['), C('1'), C(13)}},
      {"\x1b[\x1b[A", {C(27), C('['), S(72)}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.bytes;
  // A number too large for any key, and for an int, is no key; leading
  // zeros are only zeros.
  std::vector<Key> nines{C(27), C('[')};
  // Eleven nines make 99,999,999,999, past the 2,147,483,647 of a 32-bit int.
  nines.insert(nines.end(), 11, C('9'));
  nines.push_back(C('~'));
  EXPECT_EQ(Decode("\x1b[" + std::string(11, '9') + "~"), nines);
  EXPECT_EQ(Decode("\x1b[0000000015~"), std::vector<Key>{S(63)});
}

TEST(KeyDecoder, CtrlCIsTheBreakRequest) {
  // The request outlives a decoder, so one left by an earlier test is taken away here; otherwise
  // the check after Decode could pass without the Ctrl-C.
  platform::TakeBreakRequest();
  EXPECT_EQ(Decode("A\x03"
                   "B"),
            (std::vector<Key>{C('A'), C('B')}));
  EXPECT_TRUE(platform::TakeBreakRequest());
  EXPECT_FALSE(platform::TakeBreakRequest());
  // Inside a sequence too, which goes on around it.
  for (const char* bytes : {"\x1b\x03[D",
                            "\x1b[\x03"
                            "D",
                            "\x1b[1\x03~"}) {
    SCOPED_TRACE(bytes);
    std::vector<Key> keys = Decode(bytes);
    EXPECT_TRUE(platform::TakeBreakRequest());
    EXPECT_EQ(keys.size(), 1u);
  }
  EXPECT_EQ(Decode("\x1bO\x03U"), (std::vector<Key>{C(27), C('O'), C('U')}));
  EXPECT_TRUE(platform::TakeBreakRequest());
}

}  // namespace
