// How many characters of a text came back right from recognition, for the tests and the
// text recognition bench alike.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace ravo::testing {

// The text as Unicode code points with every run of blank space made one space and the ends
// trimmed: line breaks and spacing are layout, not characters.
inline std::u32string normalised(const std::string& utf8) {
  std::u32string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (int k = 1; k < length && i + k < utf8.size(); ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
    i += length;
    if (code == ' ' || code == '\n' || code == '\t' || code == '\r' || code == '\f') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(code);
  }
  return out;
}

// The share of `expected`'s characters that came back right: 1 - edit distance / length.
inline double characters_right(const std::string& expected, const std::string& got) {
  const std::u32string a = normalised(expected);
  const std::u32string b = normalised(got);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  if (a.empty()) return b.empty() ? 1.0 : 0.0;
  return 1.0 - static_cast<double>(row[b.size()]) / static_cast<double>(a.size());
}

}  // namespace ravo::testing
