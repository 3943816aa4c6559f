// Bad mod-pack files under AddressSanitizer and UBSan: each is refused with
// one message (or skipped as not a pack file), nothing reads out of bounds,
// nothing allocates what a header merely claims, and a run with such a pack
// still plays.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../unit/mods_support.h"
#include "frontend/file.h"
#include "mods/image.h"
#include "mods/sound_decode.h"
#include "test_util.h"

namespace {

using namespace modstest;

// Gives the bytes of the floats in host order, which matches a WAV only on a little-endian
// machine.
std::vector<uint8_t> f32(std::initializer_list<float> v)
{
    std::vector<uint8_t> b(v.size() * 4);
    memcpy(b.data(), std::data(v), b.size());
    return b;
}

std::vector<uint8_t> u8s(std::initializer_list<uint8_t> v)
{
    return std::vector<uint8_t>(v);
}

// A chunk with an odd size, padded.
std::vector<uint8_t> odd_chunk(void)
{
    // The size field says 3 but four bytes follow it. A reader that steps by the declared size
    // alone would look for the next chunk one byte early, on the pad byte.
    return {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
}

// Works on a copy, so the caller's buffer stays as it was. `at` must lie inside the vector.
std::vector<uint8_t> with_byte(std::vector<uint8_t> v, size_t at, uint8_t b)
{
    v[at] = b;
    return v;
}

TEST(ModsBadFiles, WavHeadersAndSamples)
{
    std::vector<uint8_t> ext = wav_bytes(0xFFFE, 1, 48000, 16, pcm16({7, -7}), {}, 40);
    // The fmt body starts at 20, after the 12-byte RIFF header and the 8-byte chunk header. The
    // sub-format GUID lies 24 bytes into it, so byte 44 holds the format code that the tag 0xFFFE
    // defers to.
    ext[20 + 24] = 1; // sub-format PCM
    // How the expected samples arise: 8-bit input is unsigned around 0x80, so 0xFF gives (255 -
    // 128) * 256 = 32512. Floats are clamped to -1..1 and scaled by 32767 with the fraction
    // dropped, so 0.5 gives 16383, and NaN becomes 0. The two "runs past the end" cases raise the
    // low byte of a chunk size to 255: byte 16 is the size of fmt, byte 40 that of data.
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        SoundDecodeResult want;
        std::vector<int16_t> left; // first output samples, when decoded
    } cases[] = {
        {"empty", {}, SOUND_DECODE_FAILED, {}},
        {"only RIFF", u8s({'R', 'I', 'F', 'F'}), SOUND_DECODE_FAILED, {}},
        {"no chunks", u8s({'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}), SOUND_DECODE_FAILED, {}},
        {"8-bit mono", wav_bytes(1, 1, 48000, 8, u8s({0x80, 0xFF, 0x00})), SOUND_DECODE_OK, {0, 32512, -32768}},
        {"16-bit stereo", wav_bytes(1, 2, 48000, 16, pcm16({1, 2, -3, 4})), SOUND_DECODE_OK, {1, -3}},
        {"float", wav_bytes(3, 1, 48000, 32, f32({-2.0f, -1.0f, 0.5f, 2.0f, NAN})), SOUND_DECODE_OK,
         {-32767, -32767, 16383, 32767, 0}},
        {"extensible PCM", ext, SOUND_DECODE_OK, {7, -7}},
        {"extensible, short fmt", wav_bytes(0xFFFE, 1, 48000, 16, pcm16({1}), {}, 18), SOUND_DECODE_FAILED, {}},
        // wider integer samples keep their top 16 bits
        {"24-bit", wav_bytes(1, 1, 48000, 24, u8s({0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0xFF, 0xFF, 0x7F})),
         SOUND_DECODE_OK, {0x1234, -1, -32768, 32767}},
        {"32-bit", wav_bytes(1, 1, 48000, 32, u8s({0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80})),
         SOUND_DECODE_OK, {0x1234, -1, -32768}},
        {"24-bit, a byte short of a frame", wav_bytes(1, 1, 48000, 24, u8s({1, 2})), SOUND_DECODE_EMPTY, {}},
        {"12-bit", wav_bytes(1, 1, 48000, 12, std::vector<uint8_t>(30)), SOUND_DECODE_FAILED, {}},
        {"ADPCM", wav_bytes(2, 1, 48000, 4, std::vector<uint8_t>(30)), SOUND_DECODE_FAILED, {}},
        {"no channels", wav_bytes(1, 0, 48000, 16, pcm16({1, 2})), SOUND_DECODE_EMPTY, {}},
        {"rate 0", wav_bytes(1, 1, 0, 16, pcm16({1, 2})), SOUND_DECODE_EMPTY, {}},
        {"rate 1", wav_bytes(1, 1, 1, 16, pcm16({1, 2})), SOUND_DECODE_RATE, {}},
        {"rate 400000", wav_bytes(1, 1, 400000, 16, pcm16({1, 2})), SOUND_DECODE_RATE, {}},
        {"odd chunk first", wav_bytes(1, 1, 48000, 16, pcm16({5, 6}), odd_chunk()), SOUND_DECODE_OK, {5, 6}},
        {"less than a frame", wav_bytes(1, 1, 48000, 16, u8s({1})), SOUND_DECODE_EMPTY, {}},
        {"data runs past the end", with_byte(wav_bytes(1, 1, 48000, 16, pcm16({1, 2})), 40, 0xFF),
         SOUND_DECODE_FAILED, {}},
        {"fmt runs past the end", with_byte(wav_bytes(1, 1, 48000, 16, pcm16({1, 2})), 16, 0xFF),
         SOUND_DECODE_FAILED, {}},
        {"21 minutes", wav_bytes(1, 1, 8000, 8, std::vector<uint8_t>(8000 * 60 * 21, 0x80)), SOUND_DECODE_TOO_LONG,
         {}},
    };
    for (Case &c : cases) {
        DecodedSound d = {};
        EXPECT_EQ(sound_decode(c.file.data(), c.file.size(), false, &d), c.want) << c.what;
        if (c.want == SOUND_DECODE_OK) {
            // Must come before the loop, which would read past the output if fewer frames came
            // back than are listed.
            ASSERT_GE(d.frames, c.left.size()) << c.what;
            // Output is interleaved stereo, so the left channel is at even indices. Each case that
            // decodes is given at 48000 Hz, the output rate, so its samples come through one for
            // one.
            for (size_t i = 0; i < c.left.size(); i++)
                EXPECT_EQ(d.samples[2 * i], c.left[i]) << c.what << " " << i;
        }
        // d starts zeroed, so a refusal that leaves samples untouched ends in free(NULL), which
        // does nothing.
        free(d.samples);
    }
}

TEST(ModsBadFiles, OggStreams)
{
    TempDir t;
    const std::string ogg = t.file("a.ogg");
    RunResult sox = run_command("sox -n -r 44100 -c 2 " + shell_quote(ogg) + " synth 0.5 sine 440");
    ASSERT_EQ(sox.status, 0) << sox.err;
    const std::vector<uint8_t> good = read_file(ogg);
    DecodedSound d = {};
    ASSERT_EQ(sound_decode(good.data(), good.size(), true, &d), SOUND_DECODE_OK);
    // Half a second is 22050 frames at 44100 Hz and 24000 at the output rate of 48000. The
    // tolerance covers rounding in the resampler.
    EXPECT_NEAR(d.frames, 24000, 2);
    free(d.samples);
    // The cuts go from nothing at all, through 20 bytes, which end inside the first page's 27-byte
    // fixed header, to a file that lacks only its last byte.
    for (size_t cut : {size_t(0), size_t(20), size_t(100), good.size() / 2, good.size() - 1}) {
        // A vector of just the cut size, so that AddressSanitizer sees a read even one byte past
        // the cut.
        std::vector<uint8_t> part(good.begin(), good.begin() + (long)cut);
        DecodedSound p = {};
        const SoundDecodeResult r = sound_decode(part.data(), part.size(), true, &p);
        // Pages before the cut may still be whole, so partial sound and refusal are both accepted.
        // What counts is that no other result appears and no sanitizer fires.
        EXPECT_TRUE(r == SOUND_DECODE_OK || r == SOUND_DECODE_FAILED) << cut;
        free(p.samples);
    }
    std::vector<uint8_t> noise = good;
    // XOR with a nonzero value changes each byte it touches. The page CRCs are left wrong here,
    // unlike in the comment header test.
    for (size_t i = 200; i < noise.size(); i += 7)
        noise[i] ^= 0x5A;
    DecodedSound n = {};
    // The result is ignored on purpose: the call only has to return without a sanitizer report.
    sound_decode(noise.data(), noise.size(), true, &n);
    free(n.samples);
    // sox's output with one byte of its setup header changed: it decodes to
    // samples far beyond 16 bits, which are clamped
    const std::vector<uint8_t> huge = read_file(std::string(QD_ASAN_DATA) + "/ogg_huge_samples.ogg");
    ASSERT_FALSE(huge.empty());
    DecodedSound h = {};
    ASSERT_EQ(sound_decode(huge.data(), huge.size(), true, &h), SOUND_DECODE_OK);
    EXPECT_EQ(h.frames, 14400u);
    free(h.samples);
}

// The Ogg pages of a stream: where each starts, and its header and body sizes.
struct OggPage {
    // header counts the 27 fixed bytes and the lacing table, so the body starts at at + header and
    // the next page at at + header + body.
    size_t at, header, body;
};

std::vector<OggPage> ogg_pages(const std::vector<uint8_t> &f)
{
    std::vector<OggPage> pages;
    // Stops at the first position that lacks 27 bytes or the "OggS" mark. Only those are checked,
    // so the stream passed in has to be made of whole pages.
    for (size_t at = 0; at + 27 <= f.size() && memcmp(&f[at], "OggS", 4) == 0;) {
        // Byte 26 is the number of lacing values, and their sum is the body size. One lacing value
        // of 30 gives a header of 28 and a body of 30, so the next page starts 58 bytes on.
        const size_t header = 27 + f[at + 26];
        size_t body = 0;
        for (size_t i = 27; i < header; i++)
            body += f[at + i];
        pages.push_back({at, header, body});
        at += header + body;
    }
    return pages;
}

// Page CRC: polynomial 0x04C11DB7, not reflected, over the page with the
// CRC field zero.
void ogg_fix_crc(std::vector<uint8_t> &f, const OggPage &p)
{
    // The old CRC must go first, or it would be counted into the new one.
    memset(&f[p.at + 22], 0, 4);
    uint32_t crc = 0;
    for (size_t i = p.at; i < p.at + p.header + p.body; i++) {
        // Not reflected means that each byte enters at the top of the register and is shifted out
        // to the left.
        crc ^= (uint32_t)f[i] << 24;
        for (int b = 0; b < 8; b++)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; i++)
        f[p.at + 22 + i] = (uint8_t)(crc >> 8 * i);
}

uint32_t get_le32(const std::vector<uint8_t> &f, size_t at)
{
    // The top byte is widened before the shift, since as an int a value of 128 or more would be
    // shifted into the sign bit. The caller makes sure that at + 3 is inside the file.
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | (uint32_t)f[at + 3] << 24;
}

// A damaged comment header (vendor string, comment count, comment lengths,
// framing bit) is refused before the decoder sees it; the decoder reads
// those lengths unchecked. Each case is one field set to one value, with the
// page CRC made right again, as a broken tagger would write it. The second
// file carries a 100 KB comment, so its comment header spans two pages.
TEST(ModsBadFiles, OggCommentHeaders)
{
    TempDir t;
    // A page body holds at most 255 lacing values of 255 bytes, 65025 in all, so a comment of
    // 100000 bytes cannot fit on one page.
    ASSERT_TRUE(write_file(t.file("long.txt"), std::vector<uint8_t>(100000, 'x')));
    struct Source {
        const char *name, *sox_comment;
    } sources[] = {{"short.ogg", "--comment TITLE=tune"}, {"long.ogg", "--comment-file long.txt"}};
    for (const Source &src : sources) {
        SCOPED_TRACE(src.name);
        RunResult sox = run_command("cd " + shell_quote(t.path) + " && sox -n -r 22050 -c 1 " + src.sox_comment +
                                    " " + src.name + " synth 0.2 sine 300");
        ASSERT_EQ(sox.status, 0) << sox.err;
        const std::vector<uint8_t> good = read_file(t.file(src.name));
        const std::vector<OggPage> pages = ogg_pages(good);
        ASSERT_GE(pages.size(), 3u);
        // the comment packet: from the second page's body to the first
        // lacing value below 255; its framing byte is its last
        const size_t packet = pages[1].at + pages[1].header;
        // A packet is a run of lacing values ended by one below 255: 255, 255, 40 is a packet of
        // 550 bytes.
        size_t length = 0, last_page = 1, framing_at = 0;
        for (bool done = false; !done && last_page < pages.size(); last_page++) {
            const OggPage &p = pages[last_page];
            size_t in_page = 0;
            // Stops at the value that ends the packet, as the same page may go on with the next
            // packet.
            for (size_t i = 27; i < p.header && !done; i++) {
                in_page += good[p.at + i];
                done = good[p.at + i] < 255;
            }
            length += in_page;
            // Counted from the start of this page's body, because a page header lies between the
            // parts of a split packet. The value from the last page visited is the one that stays.
            framing_at = p.at + p.header + in_page - 1;
        }
        // The loop steps once more after the page that ends the packet, so this goes back to it.
        last_page--;
        ASSERT_EQ(last_page, std::string(src.name) == "long.ogg" ? 2u : 1u) << "last page of the comment header";
        // The packet opens with a type byte and "vorbis", 7 bytes, then the vendor length. The
        // string follows at 11, after it the comment count, and then the length of the first
        // comment.
        const uint32_t vendor = get_le32(good, packet + 7);
        const size_t count_at = packet + 11 + vendor, first_at = count_at + 4;
        // The case with a count of 2 is one too many only if the file has exactly one comment.
        ASSERT_EQ(get_le32(good, count_at), 1u);
        const uint32_t first = get_le32(good, first_at);
        // The near misses go just beyond the end. The vendor string starts at 11 and so has length
        // - 11 bytes at most, which makes length - 10 one too long. After the comment only the
        // framing byte is left, so first + 1 would swallow it and first + 2 leaves the packet.
        struct Case {
            const char *what;
            size_t at;
            int bytes; // 4: a little-endian u32, 1: one byte
            uint32_t value;
        } cases[] = {
            {"vendor length -1", packet + 7, 4, 0xFFFFFFFFu},
            {"vendor length 2^31 - 1", packet + 7, 4, 0x7FFFFFFFu},
            {"vendor string past the packet", packet + 7, 4, (uint32_t)(length - 10)},
            {"comment count -1", count_at, 4, 0xFFFFFFFFu},
            {"comment count 2^28", count_at, 4, 0x10000000u},
            {"one comment more than given", count_at, 4, 2},
            {"comment length -1", first_at, 4, 0xFFFFFFFFu},
            {"comment past the packet", first_at, 4, first + 2},
            {"no framing bit", framing_at, 1, 0},
            {"not a comment header", packet, 1, 5},
        };
        {
            // The untouched file has to decode, so that each refusal below is due to the one
            // changed field. 0.2 s at 48000 Hz is 9600 frames.
            DecodedSound d = {};
            ASSERT_EQ(sound_decode(good.data(), good.size(), true, &d), SOUND_DECODE_OK);
            EXPECT_NEAR(d.frames, 9600, 2);
            free(d.samples);
        }
        for (const Case &c : cases) {
            std::vector<uint8_t> bad = good;
            for (int i = 0; i < c.bytes; i++)
                bad[c.at + i] = (uint8_t)(c.value >> 8 * i);
            // With a stale CRC the case would test the checksum and not the field. The framing
            // byte may be on the last of these pages, and redoing an unchanged page gives the same
            // CRC.
            for (size_t i = 1; i <= last_page; i++)
                ogg_fix_crc(bad, pages[i]);
            DecodedSound d = {};
            EXPECT_EQ(sound_decode(bad.data(), bad.size(), true, &d), SOUND_DECODE_BAD_COMMENTS) << c.what;
            free(d.samples);
        }
    }
}

// PNG chunk with its CRC.
void png_chunk(std::vector<uint8_t> &png, const char *tag, const std::vector<uint8_t> &data)
{
    auto be32 = [&png](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            png.push_back((uint8_t)(v >> s));
    };
    be32((uint32_t)data.size());
    // The CRC covers the tag and the data but not the length, so the two are joined first. The
    // length field counts the data alone.
    std::vector<uint8_t> body(tag, tag + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    be32(crc32(body.data(), body.size()));
}

// A well-formed header claiming w x h RGBA pixels at 8 bits, over 64 zero bytes that are no zlib
// stream. An image that passed the size check would therefore fail with the decoding message,
// which lets the test tell the two refusals apart.
std::vector<uint8_t> png_header_only(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr = {(uint8_t)(w >> 24), (uint8_t)(w >> 16), (uint8_t)(w >> 8), (uint8_t)w,
                                 (uint8_t)(h >> 24), (uint8_t)(h >> 16), (uint8_t)(h >> 8), (uint8_t)h,
                                 8, 6, 0, 0, 0};
    png_chunk(png, "IHDR", ihdr);
    png_chunk(png, "IDAT", std::vector<uint8_t>(64, 0));
    png_chunk(png, "IEND", {});
    return png;
}

uint32_t adler32(const std::vector<uint8_t> &d)
{
    // a starts at 1, so no data gives a checksum of 1. Reducing at each step keeps both sums below
    // 65521, and b << 16 then fits in 32 bits.
    uint32_t a = 1, b = 0;
    for (uint8_t v : d) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void be32_to(std::vector<uint8_t> &v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back((uint8_t)(x >> s));
}

// A zlib stream of stored (uncompressed) blocks.
std::vector<uint8_t> zlib_stored(const std::vector<uint8_t> &raw)
{
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t at = 0;
    // Runs at least once, so that empty input still gets the final block a stream must have.
    do {
        // A stored block has a 16-bit length, hence at most 65535 bytes each.
        const size_t n = std::min<size_t>(raw.size() - at, 65535);
        // Only the lowest bit, the final flag, is ever set. Block type 0 and the padding fill the
        // rest of the byte, and since stored blocks end on a byte boundary, each header starts on
        // one.
        z.push_back(at + n == raw.size() ? 1 : 0);
        // The length is followed by its ones' complement, both little-endian.
        z.insert(z.end(), {(uint8_t)n, (uint8_t)(n >> 8), (uint8_t)~n, (uint8_t)(~n >> 8)});
        z.insert(z.end(), raw.begin() + (long)at, raw.begin() + (long)(at + n));
        at += n;
    } while (at < raw.size());
    be32_to(z, adler32(raw));
    return z;
}

// A zlib stream that inflates to n zero bytes from about n / 160 bytes: one
// fixed-Huffman block of a literal 0 and back-references of 258 bytes at
// distance 1.
std::vector<uint8_t> zlib_zeros(size_t n)
{
    std::vector<uint8_t> z = {0x78, 0x01};
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t v, int count) { // LSB first
        // Fewer than 8 bits are left over between calls, so acc has ample room for the few bits
        // each call adds.
        acc |= v << bits;
        bits += count;
        while (bits >= 8) {
            z.push_back((uint8_t)acc);
            acc >>= 8;
            bits -= 8;
        }
    };
    auto code = [&](uint32_t c, int count) { // Huffman codes go MSB first
        for (int i = count - 1; i >= 0; i--)
            put(c >> i & 1, 1);
    };
    put(1, 1); // final block
    put(1, 2); // fixed Huffman
    code(0x30, 8); // literal 0
    // The literal comes first because distance 1 copies the byte before it. n must be at least 1,
    // or this wraps round.
    size_t left = n - 1;
    // Each turn spends 8 + 5 = 13 bits on 258 bytes, about 159 to 1. Neither code takes extra
    // bits.
    for (; left >= 258; left -= 258) {
        code(0xC5, 8); // length 258 (code 285)
        code(0, 5);    // distance 1
    }
    for (; left; left--)
        code(0x30, 8);
    code(0, 7); // end of block
    // The checksum starts on a byte boundary, so the last partial byte is filled up.
    if (bits)
        put(0, 8 - bits);
    // The Adler-32 of n zero bytes without building them: a stays 1 and b grows by 1 per byte, so
    // b is n mod 65521.
    be32_to(z, (uint32_t)(n % 65521) << 16 | 1);
    return z;
}

// A PNG of the given IHDR fields whose image data inflates to `raw`.
std::vector<uint8_t> png_with_data(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour, uint8_t interlace,
                                   const std::vector<uint8_t> &zdata)
{
    // zdata goes into one IDAT chunk as it is, so it must already be a zlib stream. Nothing here
    // checks it against the header, which is what lets bomb.png hold far more than 8 x 8 pixels.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, ihdr;
    be32_to(ihdr, w);
    be32_to(ihdr, h);
    ihdr.insert(ihdr.end(), {depth, colour, 0, 0, interlace});
    png_chunk(png, "IHDR", ihdr);
    png_chunk(png, "IDAT", zdata);
    png_chunk(png, "IEND", {});
    return png;
}

// All-zero filtered rows of an image of `row_bits` bits per pixel, in the
// seven passes of Adam7 when interlaced.
std::vector<uint8_t> zero_rows(int w, int h, int row_bits, bool adam7)
{
    // First column or row and step of each pass.
    static const int X0[7] = {0, 4, 0, 2, 0, 1, 0}, DX[7] = {8, 8, 4, 4, 2, 2, 1};
    static const int Y0[7] = {0, 0, 4, 0, 2, 0, 1}, DY[7] = {8, 8, 8, 4, 4, 2, 2};
    size_t n = 0;
    for (int p = 0; p < (adam7 ? 7 : 1); p++) {
        // Rounds up to count the pixels a pass takes: for a width of 16 the first pass has (16 - 0
        // + 7) / 8 = 2 columns.
        const int pw = adam7 ? (w - X0[p] + DX[p] - 1) / DX[p] : w, ph = adam7 ? (h - Y0[p] + DY[p] - 1) / DY[p] : h;
        // A pass without pixels has no rows, and so no filter bytes either. Each row is one filter
        // byte plus its bits rounded up to bytes: 8 x 8 at 1 bit is 8 * (1 + 1) = 16 bytes.
        if (pw > 0 && ph > 0)
            n += (size_t)ph * (1 + ((size_t)pw * row_bits + 7) / 8);
    }
    return std::vector<uint8_t>(n, 0);
}

long peak_kib(void)
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    // In KiB on Linux. It is a high-water mark and does not fall when memory is released.
    return u.ru_maxrss;
}

TEST(ModsBadFiles, PngImages)
{
    TempDir t;
    ASSERT_TRUE(write_solid_png(t.file("good.png"), 16, 0xFF102030));
    const std::vector<uint8_t> good = read_file(t.file("good.png"));
    // 40 bytes keep the signature and the whole IHDR chunk, 8 + 25 = 33, and break off in what
    // follows. The header is therefore accepted and the failure comes from decoding.
    ASSERT_TRUE(write_file(t.file("truncated.png"), std::vector<uint8_t>(good.begin(), good.begin() + 40)));
    // Square and a multiple of 8, but the scale would be 2048, far over 16.
    ASSERT_TRUE(write_file(t.file("huge.png"), png_header_only(16384, 16384)));
    ASSERT_TRUE(write_file(t.file("huge_border.png"), png_header_only(256 * 64, 224 * 64)));
    ASSERT_TRUE(write_file(t.file("wide.png"), png_header_only(0x7FFFFFFF, 8)));
    ASSERT_TRUE(write_file(t.file("bmp.png"), u8s({'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})));
    ASSERT_TRUE(write_file(t.file("garbage.png"), with_byte(good, 60, good[60] ^ 0xFF)));
    ASSERT_TRUE(write_file(t.file("empty.png"), {}));
    // Opening a FIFO for reading waits for a writer, and there is none: a loader that simply
    // opened it would hang the test.
    ASSERT_EQ(mkfifo(t.file("fifo.png").c_str(), 0600), 0);
    dir_create(t.file("dir.png").c_str());
    // Other pixel formats decode; a stream that inflates beyond what the
    // header's size allows is refused, however small the file.
    ASSERT_TRUE(write_file(t.file("grey1.png"), png_with_data(8, 8, 1, 0, 0, zlib_stored(zero_rows(8, 8, 1, false)))));
    ASSERT_TRUE(write_file(t.file("rgba16.png"), png_with_data(16, 16, 16, 6, 0, zlib_stored(zero_rows(16, 16, 64, false)))));
    ASSERT_TRUE(write_file(t.file("adam7.png"), png_with_data(16, 16, 8, 6, 1, zlib_stored(zero_rows(16, 16, 32, true)))));
    ASSERT_TRUE(write_file(t.file("bomb.png"), png_with_data(8, 8, 8, 6, 0, zlib_zeros(512u << 20))));
    // At 13 bits per 258 bytes, 512 MiB of zeros take about 3.4 MB.
    ASSERT_LT(read_file(t.file("bomb.png")).size(), 4u << 20);
    struct Case {
        const char *name;
        ImageShape shape;
        const char *message; // after "mods: " and the path; null: decodes
    } cases[] = {
        {"good.png", IMAGE_TILE, nullptr},
        {"grey1.png", IMAGE_TILE, nullptr},
        {"rgba16.png", IMAGE_TILE, nullptr},
        {"adam7.png", IMAGE_TILE, nullptr},
        {"bomb.png", IMAGE_TILE, ": cannot decode the PNG image\n"},
        {"truncated.png", IMAGE_TILE, ": cannot decode the PNG image\n"},
        {"huge.png", IMAGE_TILE, ": must be square, 8 x scale pixels (scale 1-16)\n"},
        {"huge_border.png", IMAGE_BORDER, ": must be 256 x 224 times the scale (scale 1-16)\n"},
        {"wide.png", IMAGE_TILE, ": not a PNG image\n"},
        {"bmp.png", IMAGE_TILE, ": not a PNG image\n"},
        {"empty.png", IMAGE_TILE, " cannot read"},
        {"fifo.png", IMAGE_TILE, " cannot read"},
        {"dir.png", IMAGE_TILE, " cannot read"},
    };
    // Taken after the files are made, so that the memory used to build them is already in the mark
    // and only growth beyond it counts.
    const long before = peak_kib();
    for (const Case &c : cases) {
        const std::string path = t.file(c.name);
        testing::internal::CaptureStderr();
        TileImage *img = image_load(path.c_str(), c.shape);
        const std::string err = testing::internal::GetCapturedStderr();
        if (!c.message) {
            EXPECT_NE(img, nullptr) << err;
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(img, nullptr) << c.name;
            // A message with a leading space goes before the path, as in "mods: cannot read
            // <path>"; the others follow the path. The whole of stderr is compared, so a second
            // message would fail too.
            const std::string want = std::string(c.message)[0] == ' '
                                         ? "mods:" + std::string(c.message) + " " + path + "\n"
                                         : "mods: " + path + c.message;
            EXPECT_EQ(err, want) << c.name;
        }
        image_free(img);
    }
    // "garbage.png" decodes or not, but never past its buffer
    image_free(image_load(t.file("garbage.png").c_str(), IMAGE_TILE));
    // The limit is 64 MiB. The pixels that huge.png claims would take 1 GiB at 4 bytes each, and
    // bomb.png inflates to 512 MiB.
    EXPECT_LT(peak_kib() - before, 64 * 1024) << "headers are checked before anything is decoded";
}

// A pack full of bad files: each reported, the good ones used, the game
// runs. FIFOs are not counted as files.
TEST(ModsBadFiles, RunWithABadPackStillPlays)
{
    TempDir t;
    const std::string pack = t.file("mods/bad");
    for (const char *sub : {"/tiles", "/border", "/audio"})
        dir_create((pack + sub).c_str());
    const std::string tile = std::string(32, '0');
    ASSERT_TRUE(write_file(pack + "/tiles/" + tile + ".png", u8s({0x89, 'P', 'N', 'G'})));
    ASSERT_TRUE(write_file(pack + "/tiles/" + std::string(31, '0') + "1.png", png_header_only(16384, 16384)));
    ASSERT_EQ(mkfifo((pack + "/tiles/" + std::string(31, '0') + "2.png").c_str(), 0600), 0);
    ASSERT_TRUE(write_solid_png(pack + "/tiles/" + std::string(31, '0') + "3_e4.png", 16, 0xFF000000));
    // Scale 17, the first beyond the limit of 16.
    ASSERT_TRUE(write_file(pack + "/border/border.png", png_header_only(256 * 17, 224 * 17)));
    ASSERT_TRUE(write_file(pack + "/audio/music_01.wav", wav_bytes(1, 1, 1, 16, pcm16({1, 2, 3}))));
    ASSERT_TRUE(write_file(pack + "/audio/music_02.ogg", u8s({'O', 'g', 'g', 'S', 0, 2})));
    ASSERT_TRUE(write_file(pack + "/audio/sfx_01.wav", {}));
    ASSERT_EQ(mkfifo((pack + "/audio/sfx_02.wav").c_str(), 0600), 0);
    ASSERT_TRUE(write_file(pack + "/audio/sfx_03.wav", wav_bytes(1, 1, 48000, 16, pcm16({1, 2}))));
    ASSERT_TRUE(write_file(pack + "/audio/sfx_03.ini", std::vector<uint8_t>{'l', 'o', 'o', 'p', '=', '1', '\n',
                                                                               'l', 'o', 'o', 'p', '_', 's', 't', 'a',
                                                                               'r', 't', '=', '-', '9'}));
    // 3000 equals signs with no line end and no key: the pack still loads, and the summary
    // expected below names its author as "unknown".
    ASSERT_TRUE(write_file(pack + "/pack.ini", std::vector<uint8_t>(3000, '=')));
    RunResult r = run_command("QD_POKE='5:D900=01,D901=01,D901=02,D901=03;6:D900=02' " +
                              shell_quote(QD_BINARY_ASAN) + " --dmg --interp --headless --no-save --frames 30 "
                              "--mods-dir " + shell_quote(t.file("mods")) + " --mod bad --wav " +
                              shell_quote(t.file("out.wav")) + " " + shell_quote(test_rom("silent.gb")));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &line :
         {"mods: " + pack + "/tiles/" + tile + ".png: not a PNG image\n",
          "mods: " + pack + "/tiles/" + std::string(31, '0') + "1.png: must be square, 8 x scale pixels (scale 1-16)\n",
          "mods: " + pack + "/border/border.png: must be 256 x 224 times the scale (scale 1-16)\n",
          "mods: cannot decode " + pack + "/audio/music_01.wav (sample rate outside 8000-192000 Hz)\n",
          "mods: cannot decode " + pack + "/audio/music_02.ogg (OGG Vorbis or PCM/float WAV expected)\n",
          "mods: cannot read " + pack + "/audio/sfx_01.wav\n"}) {
        const size_t at = r.err.find(line);
        EXPECT_NE(at, std::string::npos) << line << r.err;
        // Searching on from one past the first hit finds a repeat. If the line was missing, npos +
        // 1 wraps to 0 and the search fails again, so only the check above reports it.
        EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "reported once: " << line;
    }
    // Files are counted by being there, not by being usable: three tiles without the FIFO, and
    // four sounds, music_01, music_02, sfx_01 and sfx_03.
    EXPECT_NE(r.err.find("mod pack \"bad\" by unknown: 3 tiles, HD border, 0 border tiles, 4 audio files"),
              std::string::npos)
        << r.err;
    // A 44-byte WAV header and at least 29 of the 30 frames of sound, each taken as 800 stereo
    // samples (48000 / 60) of 4 bytes, so more than 92844 bytes.
    EXPECT_GT(read_file(t.file("out.wav")).size(), 44u + 29 * 800 * 4);
}

} // namespace
