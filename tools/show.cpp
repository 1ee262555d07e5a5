// The escapes with which the tools show bytes of a configuration text.

#include "show.h"

#include "tolvane/format.h"

#include <cstddef>

namespace tolvane_show {
namespace {

// The length of the valid UTF-8 sequence beyond ASCII at `s[i]`, or 0.
size_t utf8_length(std::string_view s, size_t i) {
  // The cast matters: plain char may be signed, and a negative value would fail every range test
  // below.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  size_t n = 0;
  unsigned min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence that the end of the text cuts off counts as invalid, so the loop below never reads
  // past `s`.
  if (i + n > s.size()) {
    return 0;
  }
  // The shift leaves the payload bits of the lead byte: 0x1F for n = 2, 0x0F for 3, 0x07 for 4.
  // For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
  unsigned code = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // `min` refuses overlong forms: E0 80 80 has the right shape but decodes to 0, below 0x800.
  // Surrogates and codes above 0x10FFFF are refused too.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return n;
}

std::string escaped(std::string_view bytes, bool keep_utf8) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto byte = static_cast<unsigned char>(c);
    // This comes before the test for printable bytes, since a backslash is printable itself and
    // must still be doubled. Each `continue` here goes on with the loop over the bytes.
    switch (c) {
    case '\\':
      out += "\\\\";
      continue;
    case '\t':
      out += "\\t";
      continue;
    case '\n':
      out += "\\n";
      continue;
    case '\r':
      out += "\\r";
      continue;
    default:
      break;
    }
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
      continue;
    }
    const size_t n = keep_utf8 ? utf8_length(bytes, i) : 0;
    if (n > 0) {
      out.append(bytes.substr(i, n));
      // The loop's own ++i steps over the last byte of the sequence.
      i += n - 1;
      continue;
    }
    static const char hex[] = "0123456789abcdef";
    // There are two digits even for small values (byte 7 becomes \x07), because unescape takes
    // exactly two behind the x.
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 15];
  }
  return out;
}

} // namespace

std::string escape(std::string_view bytes) { return escaped(bytes, false); }

std::string display(std::string_view bytes) { return escaped(bytes, true); }

// `bytes` as a message shows them: a backslash once, as written, and every
// byte that prints as nothing named in angle brackets ("<tab>", "<0x07>").
std::string in_message(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += bytes[i];
      continue;
    }
    // An invalid sequence yields 0 for its first byte only; the loop then tries again at the next
    // byte.
    const size_t n = utf8_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n - 1;
      continue;
    }
    static const char hex[] = "0123456789abcdef";
    switch (bytes[i]) {
    case '\t':
      out += "<tab>";
      break;
    case '\n':
      out += "<line feed>";
      break;
    case '\r':
      out += "<carriage return>";
      break;
    default:
      out += "<0x";
      out += hex[byte >> 4];
      out += hex[byte & 15];
      out += '>';
    }
  }
  return out;
}

// Bytes below 0x80 pass, control bytes included, and an empty text is valid.
bool valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x80) {
      const size_t n = utf8_length(bytes, i);
      if (n == 0) {
        return false;
      }
      i += n - 1;
    }
  }
  return true;
}

std::string module_error() {
  return std::string("\"") + tolvane_format::read_module_error_message + "\"";
}

std::string unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash that ends the field has nothing to escape and stays as it is.
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    if (c == 't') {
      out += '\t';
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 'r') {
      out += '\r';
    } else if (c == 'x' && i + 2 < field.size()) {
      out += char(std::stoi(std::string(field.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      // This undoes the doubled backslash; any other escape that is not known loses its backslash
      // and keeps its letter.
      out += c;
    }
  }
  return out;
}

} // namespace tolvane_show
