/*
 * Checks the document's text fields and writes them as Info dictionary entries.
 * dokumentinfo_fehler has to pass first, because info_eintraege decodes the UTF-8 without
 * validating it again.
 */
#include "pdf/dokumentinfo.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace paginor {

namespace {

// Whether `s` is UTF-8 as the standard allows it: no overlong forms, no surrogates, nothing
// past U+10FFFF, no NUL.
bool utf8_gueltig(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the sequence length. C0 and C1 could only start overlong forms and F5
    // upwards would pass U+10FFFF, so they get 0, as do stray continuation bytes.
    const int n = c >= 0xC2 && c <= 0xDF   ? 2
                  : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xF0 && c <= 0xF4 ? 4
                                           : 0;
    // A sequence cut off by the end of the string is rejected before its bytes are read.
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n; ++k) {
      const auto f = static_cast<unsigned char>(s[i + k]);
      if ((f & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (f & 0x3F);
    }
    // Catches what the lead byte can't show: E0 80 80 has the right shape but decodes to 0, below
    // the 0x800 where three bytes become necessary.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

// A text string (PDF 32000-1, 7.9.2.2): printable ASCII as a literal string, anything else as
// UTF-16BE with its byte order mark, in hex. `utf8` is valid UTF-8 (the caller checks).
std::string textstring(const std::string& utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c >= 0x20 && c < 0x7F;
  if (ascii) {
    std::string s = "(";
    for (char c : utf8) {
      // Unescaped, a parenthesis or backslash in the text could end the literal early or change
      // its meaning.
      if (c == '(' || c == ')' || c == '\\') s += '\\';
      s += c;
    }
    return s + ")";
  }
  std::string s = "<FEFF";
  char b[8];
  auto einheit = [&](uint32_t u) {
    std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(u));
    s += b;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    // For "ü", C3 BC, the lead byte leaves 3 and the next adds 3C: 3 << 6 | 3C = 00FC.
    for (int k = 1; k < n && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      // Code points past FFFF need a surrogate pair: U+1F600 leaves F600, whose upper bits give
      // D83D and whose lower ten give DE00.
      cp -= 0x10000;
      einheit(0xD800 + (cp >> 10));
      einheit(0xDC00 + (cp & 0x3FF));
    } else {
      einheit(cp);
    }
  }
  return s + ">";
}

}  // namespace

std::string info_eintraege(const Dokumentinfo& i) {
  std::string s;
  const std::pair<const char*, const std::string*> felder[] = {{"/Title", &i.titel},
                                                               {"/Author", &i.autor},
                                                               {"/Subject", &i.thema},
                                                               {"/Keywords", &i.stichwoerter}};
  for (const auto& [name, wert] : felder)
    if (!wert->empty()) s += std::string(" ") + name + " " + textstring(*wert);
  return s;
}

std::string dokumentinfo_fehler(const Dokumentinfo& i) {
  const std::pair<const char*, const std::string*> felder[] = {{"Titel", &i.titel},
                                                               {"Autor", &i.autor},
                                                               {"Thema", &i.thema},
                                                               {"Stichwoerter", &i.stichwoerter}};
  // Reports the first invalid field in this order; an empty field is valid, and an empty result
  // means that all four are.
  for (const auto& [name, wert] : felder)
    if (!utf8_gueltig(*wert)) return std::string(name) + " ist kein gueltiger Text (UTF-8)";
  return {};
}

}  // namespace paginor
