/*
 * Turns bytes into base64 text and back, with a lenient and a strict decoder that share one
 * character lookup. Results go straight into the caller's buffer, and no state is kept between
 * calls. The lenient decoder writes as it reads, while the strict one checks the whole text before
 * it writes its first byte.
 */
#include "platform/engine/encoding/rc_base64.h"

/* The index of a character is its 6-bit value; value_of is the inverse, so the two must change
   together. */
static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* Rounds up to whole groups: 4 bytes make (4 + 2) / 3 = 2 groups, 8 characters. */
size_t rc_base64_encoded_size(size_t length) { return 4 * ((length + 2) / 3); }

size_t rc_base64_encode(char* out, const void* in, size_t length) {
    const unsigned char* bytes = (const unsigned char*)in;
    size_t at = 0, i = 0;
    for (; i + 3 <= length; i += 3) {
        /* Three bytes form 24 bits, cut into four indexes from the top: "Man" is 0x4D616E, giving
           19, 22, 5, 46, or "TWFu". */
        unsigned v = (unsigned)bytes[i] << 16 | (unsigned)bytes[i + 1] << 8 | bytes[i + 2];
        out[at++] = kAlphabet[v >> 18 & 63];
        out[at++] = kAlphabet[v >> 12 & 63];
        out[at++] = kAlphabet[v >> 6 & 63];
        out[at++] = kAlphabet[v & 63];
    }
    /* One byte left fills two characters, the missing low bits being zero: "M" becomes "TQ==". */
    if (length - i == 1) {
        unsigned v = (unsigned)bytes[i] << 16;
        out[at++] = kAlphabet[v >> 18 & 63];
        out[at++] = kAlphabet[v >> 12 & 63];
        out[at++] = '=';
        out[at++] = '=';
    } else if (length - i == 2) {
        unsigned v = (unsigned)bytes[i] << 16 | (unsigned)bytes[i + 1] << 8;
        out[at++] = kAlphabet[v >> 18 & 63];
        out[at++] = kAlphabet[v >> 12 & 63];
        out[at++] = kAlphabet[v >> 6 & 63];
        out[at++] = '=';
    }
    return at;
}

/* "=" also gives -1, so callers must handle pads themselves. */
static int value_of(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int rc_base64_decode(char* out, const char* in, size_t length, size_t* out_length) {
    /* A character's place in its group of four is its input index modulo 4;
     * only whole bytes are written, so out never receives a partial byte. */
    size_t produced = 0;
    unsigned bits = 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)in[i];
        /* A skipped pad still counts in i, so joined texts stay aligned: "TQ==TQ==" gives "MM". */
        if (c == '=') continue;
        int v = value_of(c);
        if (v < 0) {
            if (out_length) *out_length = produced;
            return -1;
        }
        switch (i % 4) {
            case 0:
                bits = (unsigned)v;
                break;
            case 1:
                out[produced++] = (char)(bits << 2 | (unsigned)v >> 4);
                bits = (unsigned)v & 0x0f;
                break;
            case 2:
                out[produced++] = (char)(bits << 4 | (unsigned)v >> 2);
                bits = (unsigned)v & 0x03;
                break;
            default:
                out[produced++] = (char)(bits << 6 | (unsigned)v);
                break;
        }
    }
    /* Bits still waiting for a next character are dropped without an error, so "TQ" decodes to "M"
       just as "TQ==" does. */
    if (out_length) *out_length = produced;
    return 0;
}

static int is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int rc_base64_decode_strict(char* out, const char* in, size_t length, size_t* out_length) {
    /* One pass: the characters other than white space, counted and checked
     * for pads only at the end, then decoded group by group. */
    size_t count = 0, pads = 0;
    for (size_t i = 0; i < length; i++) {
        if (is_space(in[i])) continue;
        if (in[i] == '=')
            pads++;
        else if (pads || value_of((unsigned char)in[i]) < 0)
            return -1;
        count++;
    }
    /* Pads count towards the groups of four. Together with the order check, this leaves them only
       in the last one or two places of the final group. */
    if (count == 0 || count % 4 != 0 || pads > 2) return -1;
    size_t produced = 0, at = 0;
    unsigned group[4];
    for (size_t i = 0; i < length; i++) {
        if (is_space(in[i])) continue;
        /* 64 lies just above the largest value, 63, so it can mark a pad. */
        group[at++] = in[i] == '=' ? 64u : (unsigned)value_of((unsigned char)in[i]);
        if (at < 4) continue;
        at = 0;
        out[produced++] = (char)(group[0] << 2 | group[1] >> 4);
        /* A pad in third place means the fourth is one too, so the group holds a single byte. */
        if (group[2] == 64) break;
        out[produced++] = (char)((group[1] & 0x0f) << 4 | group[2] >> 2);
        if (group[3] == 64) break;
        out[produced++] = (char)((group[2] & 0x03) << 6 | group[3]);
    }
    if (out_length) *out_length = produced;
    return 0;
}
