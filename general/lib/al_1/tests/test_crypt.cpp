/*
 * Checks the password scrambler, the hex conversion and the Twofish layer, from single blocks up
 * to whole strings. Scrambling turns a password into 32 printable characters: the first carries
 * the seed, and the other 31 are the padded password shifted by draws from the seeded generator.
 * The same seed repeats the same draws, which is what lets the reader, and the helper here, undo
 * them. The string cipher works on 16-byte blocks and writes them as hex digits. Error codes are
 * compared exactly, as they differ between encryption and decryption.
 */
#include "general/lib/al_1/al_crypt.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/al_crypt_int.h"
#include "general/lib/al_1/al_rand.h"

namespace {

std::string scrambled(const std::string& pw, int seed) {
  // 32 characters and the NUL. The failure marker is shorter than any scrambled text, so the two
  // cannot be confused.
  char out[33];
  if (al_scramble_passwd_seeded(pw.c_str(), out, seed) != 0) return "<fail>";
  return out;
}

std::string unscrambled(const std::string& s) {
  char out[64];
  if (al_unscramble_passwd(s.c_str(), out, sizeof out) != 0) return "<fail>";
  return out;
}

// The padded form behind a scrambled text, recovered by subtracting the
// draws again without undoing the ><n} forms.
std::string padded_of(const std::string& s) {
  std::string p;
  // Restarts the shared generator from the seed held in the first character (seed + 33). The draws
  // must then be taken in text order, one for each of the other 31 characters.
  al_random_seed(static_cast<uint32_t>(s[0] - 33));
  for (size_t i = 1; i < 32; i++) {
    int c = static_cast<unsigned char>(s[i]) - static_cast<int>(al_random_range(93));
    // Brings the value back into the 94 printable codes 33 to 126. For example, 97 less a draw of
    // 80 is 17, which becomes 111.
    if (c < 33) c += 94;
    p += static_cast<char>(c);
  }
  return p;
}

}  // namespace

TEST(Scramble, LengthLimits) {
  struct Case {
    std::string pw;
    int rc;
  } cases[] = {
      {std::string(31, 'a'), 0},
      {std::string(32, 'a'), -1},
      {" " + std::string(27, 'a'), -1},  // 5 + 27 = 32
      {" " + std::string(26, 'a'), 0},   // 5 + 26 = 31
      {std::string(30, 'a').append(1, '\\'), -1},  // 30 + ><92} = 35
      {"", 0},
  };
  // The limit of 31 applies to the written form, not to the password: a blank takes the five
  // characters ><32}, so 26 letters still fit after it and 27 do not. A refused password must
  // leave the output buffer alone.
  for (const Case& c : cases) {
    char out[33] = "untouched";
    EXPECT_EQ(al_scramble_passwd(c.pw.c_str(), out), c.rc) << c.pw;
    if (c.rc == 0) { EXPECT_EQ(std::strlen(out), 32u); }
    else EXPECT_STREQ(out, "untouched");
  }
}

TEST(Scramble, PaddedFormsAndSignedBytes) {
  struct Case {
    std::string pw, padded;
  } cases[] = {
      {"ab\\", "ab><92}" + std::string(24, '\\')},
      {"a b", "a><32}b" + std::string(24, '\\')},
      {"\xc8", "><-56}" + std::string(25, '\\')},
      {"\x7f", "><127}" + std::string(25, '\\')},
      {"\\x", "\\x" + std::string(29, '\\')},  // only a trailing backslash is written as a form
  };
  // Each padded form is 31 characters long, filled up with backslashes. That is why a backslash at
  // the end of a password needs a form of its own: it would otherwise be lost among the padding.
  // Bytes are written as signed numbers, so 0xC8 (200) becomes 200 - 256 = -56.
  for (const Case& c : cases) {
    std::string s = scrambled(c.pw, 40);
    ASSERT_EQ(s.size(), 32u);
    EXPECT_EQ(s[0], 40 + 33);
    EXPECT_EQ(padded_of(s), c.padded) << c.pw;
  }
}

TEST(Scramble, EverySeedGivesPrintableTextThatRoundTrips) {
  std::vector<std::string> pws{"secret", "", "with blank", "tail\\", "\xc8x", "\x01\x7f", std::string(31, '~'),
                               "><12}", "><", "a}b"};
  // Seeds 0 to 90 give first characters 33 to 123. The seeds just outside, 91 and -1, must be
  // refused.
  for (int seed = 0; seed <= 90; seed++)
    for (const std::string& pw : pws) {
      std::string s = scrambled(pw, seed);
      ASSERT_EQ(s.size(), 32u) << seed << " " << pw;
      for (char c : s) ASSERT_TRUE(c >= 33 && c <= 126) << seed << " " << pw;
      // A password that already looks like a complete form, such as ><12}, comes back as the byte
      // 12 and so cannot round-trip. A bare >< is not a complete form and must survive.
      if (pw.rfind("><", 0) == 0 && pw != "><") continue;  // a literal form reads back as its byte
      ASSERT_EQ(unscrambled(s), pw) << seed;
    }
  EXPECT_EQ(scrambled("x", 91), "<fail>");
  EXPECT_EQ(scrambled("x", -1), "<fail>");
}

TEST(Scramble, SeedAndReaderRefusals) {
  for (int i = 0; i < 20; i++) {
    int s = al_scramble_seed();
    EXPECT_GE(s, 0);
    EXPECT_LE(s, 90);
  }
  char out[33];
  ASSERT_EQ(al_scramble_passwd("pw", out), 0);
  EXPECT_EQ(unscrambled(out), "pw");
  // Two texts have the wrong length. The other two have 32 characters but end in a blank or in
  // 0x7F, the codes on either side of the accepted range 33 to 126.
  for (std::string bad : {std::string("short"), std::string(33, 'a'), std::string(31, 'a') + ' ',
                          std::string(31, 'a') + '\x7f'})
    EXPECT_EQ(unscrambled(bad), "<fail>") << bad;
  // The output is cut to the buffer.
  std::string s = scrambled("abcdef", 3);
  char small[4];
  ASSERT_EQ(al_unscramble_passwd(s.c_str(), small, sizeof small), 0);
  EXPECT_STREQ(small, "abc");
}

TEST(Hex, EncodeDecode) {
  char buf[16];
  al_hex_encode("\x00\xab\x7f", 3, buf);
  EXPECT_STREQ(buf, "00AB7F");
  al_hex_encode("", 0, buf);
  EXPECT_STREQ(buf, "");
  unsigned char bytes[8];
  ASSERT_EQ(al_hex_decode("00aBff", bytes, 3), 0);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0xab);
  EXPECT_EQ(bytes[2], 0xff);
  // The array was never initialised, so this zero has to come from the decoder, which writes a NUL
  // after the bytes. The output buffer therefore needs one byte more than the count passed in.
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(al_hex_decode("0G", bytes, 1), -1);
  EXPECT_EQ(al_hex_decode("0", bytes, 1), -1);  // the NUL is no digit
}

// Published 256-bit known-answer vectors, key and texts as hex text.
TEST(Twofish, KnownAnswersThroughHexKey) {
  struct Case {
    const char *key, *pt, *ct;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
       "57FF739D4DC92C1BD7FC01700CC8216F"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "57FF739D4DC92C1BD7FC01700CC8216F",
       "D43BB7556EA32E46F2A282B7D45B4E0D"},
      {"57FF739D4DC92C1BD7FC01700CC8216F00000000000000000000000000000000", "D43BB7556EA32E46F2A282B7D45B4E0D",
       "90AFE91BB288544F2C32DC239B2635E6"},
      {"0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF", "00000000000000000000000000000000",
       "37527BE0052334B89F0CFCCAE87CFA20"},
  };
  tf_cipher ci;
  ASSERT_TRUE(tf_cipher_init(&ci, TF_MODE_ECB));
  for (const Case& c : cases) {
    tf_key ek, dk;
    // A key is prepared for one direction, so encrypting and decrypting need two keys made from
    // the same hex text.
    ASSERT_TRUE(tf_make_key(&ek, TF_DIR_ENCRYPT, 256, c.key));
    ASSERT_TRUE(tf_make_key(&dk, TF_DIR_DECRYPT, 256, c.key));
    // 17 bytes: the 16 of the block and the NUL that al_hex_decode puts after them.
    uint8_t block[17], out[16];
    ASSERT_EQ(al_hex_decode(c.pt, block, 16), 0);
    ASSERT_TRUE(tf_block(&ci, &ek, block, out));
    char hex[33];
    al_hex_encode(out, 16, hex);
    EXPECT_STREQ(hex, c.ct) << c.key;
    // Decrypts in place, so input and output may be the same block.
    ASSERT_TRUE(tf_block(&ci, &dk, out, out));
    al_hex_encode(out, 16, hex);
    EXPECT_STREQ(hex, c.pt);
  }
  tf_key k;
  EXPECT_FALSE(tf_make_key(&k, TF_DIR_ENCRYPT, 256, "000000000000000000000000000000000000000000000000000000000000000x"));
  EXPECT_FALSE(tf_make_key(&k, TF_DIR_ENCRYPT, 100, cases[0].key));
  EXPECT_FALSE(tf_cipher_init(&ci, 2));
}

namespace {
const char* key64 = "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF";
}

TEST(Twofish, StringLengthsAndErrors) {
  char out[256];
  struct Case {
    std::string text;
    int rc;
  } cases[] = {{"", 32}, {std::string(16, 'x'), 32}, {std::string(17, 'x'), 64}, {std::string(48, 'y'), 96}};
  // Two hex digits for each byte of the whole blocks: 17 characters need two blocks, so 2 * 16 * 2
  // = 64. Exactly 16 characters stay in one block, and an empty text still takes one.
  for (const Case& c : cases) EXPECT_EQ(twofish_encrypt_string(c.text.c_str(), out, sizeof out, key64), c.rc);
  EXPECT_EQ(twofish_encrypt_string("a", out, sizeof out, std::string(63, '0').c_str()), -1);
  EXPECT_EQ(twofish_encrypt_string("a", out, sizeof out, std::string(63, '0').append("Z").c_str()), -3);
  // One block gives 32 digits, and the NUL makes 33 the smallest buffer that works. The two-block
  // case below fails at 64 for the same reason.
  EXPECT_EQ(twofish_encrypt_string("a", out, 32, key64), -4);
  EXPECT_EQ(twofish_encrypt_string("a", out, 33, key64), 32);
  EXPECT_EQ(twofish_encrypt_string(std::string(17, 'x').c_str(), out, 64, key64), -4);

  // The hex text must be a non-zero multiple of 32 digits, which 30, 0 and 33 are not. Wrong
  // digits, a wrong key length and wrong key digits each have a code of their own here, and the
  // key errors are -3 and -5 where encryption gives -1 and -3.
  EXPECT_EQ(twofish_decrypt_string(std::string(30, '0').c_str(), out, sizeof out, key64), -1);
  EXPECT_EQ(twofish_decrypt_string("", out, sizeof out, key64), -1);
  EXPECT_EQ(twofish_decrypt_string(std::string(33, '0').c_str(), out, sizeof out, key64), -1);
  EXPECT_EQ(twofish_decrypt_string((std::string(31, '0') + "G").c_str(), out, sizeof out, key64), -2);
  EXPECT_EQ(twofish_decrypt_string(std::string(32, '0').c_str(), out, sizeof out, "short"), -3);
  EXPECT_EQ(twofish_decrypt_string(std::string(32, '0').c_str(), out, sizeof out, std::string(64, 'q').c_str()), -5);
  EXPECT_EQ(twofish_decrypt_string(std::string(32, '0').c_str(), out, 16, key64), -6);
}

TEST(Twofish, RoundTripsAndBlockIndependence) {
  for (const std::string& t : {std::string(""), std::string("x"), std::string(16, 'a'), std::string(17, 'b'),
                               std::string("Some longer text of forty-one characters")}) {
    char hex[256], back[256];
    int n = twofish_encrypt_string(t.c_str(), hex, sizeof hex, key64);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::strlen(hex), static_cast<size_t>(n));
    for (int i = 0; i < n; i++) EXPECT_TRUE(std::strchr("0123456789ABCDEF", hex[i])) << hex;
    // The return value is the length of the original text, without the padding of the last block.
    EXPECT_EQ(twofish_decrypt_string(hex, back, sizeof back, key64), static_cast<int>(t.size()));
    EXPECT_EQ(std::string(back), t);
    // Lower-case hex reads the same.
    for (char* p = hex; *p; p++) *p = static_cast<char>(std::tolower(*p));
    EXPECT_EQ(twofish_decrypt_string(hex, back, sizeof back, key64), static_cast<int>(t.size()));
  }
  // Equal blocks give equal output (ECB); the 16 rounds are not one.
  char hex[128];
  // 32 equal characters make two equal blocks, so both halves of the hex text must match.
  ASSERT_EQ(twofish_encrypt_string(std::string(32, 'z').c_str(), hex, sizeof hex, key64), 64);
  EXPECT_EQ(std::string(hex, 32), std::string(hex + 32, 32));
  char one[128];
  ASSERT_EQ(twofish_encrypt_string("", one, sizeof one, "0000000000000000000000000000000000000000000000000000000000000000"),
            32);
  EXPECT_STRNE(one, "57FF739D4DC92C1BD7FC01700CC8216F");
  // A different key does not read it back.
  char back[128];
  twofish_encrypt_string("secret", hex, sizeof hex, key64);
  int n = twofish_decrypt_string(hex, back, sizeof back, std::string(64, 'A').c_str());
  // Either outcome will do: an error, or some other text. The sign is tested first because a
  // negative n would turn into a huge length in the std::string constructor.
  EXPECT_TRUE(n < 0 || std::string(back, n) != "secret");
}
