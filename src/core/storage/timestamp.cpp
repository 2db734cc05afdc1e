#include "storage/timestamp.h"

#include <cctype>
#include <cstdio>

namespace ravo {
namespace chr = std::chrono;

std::string format_rfc3339(Timestamp when) {
  const auto day = chr::floor<chr::days>(when);
  const chr::year_month_day date{day};
  const chr::hh_mm_ss<chr::nanoseconds> time{when - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  std::string out = text;
  const long long nanos = time.subseconds().count();
  if (nanos != 0) {
    char fraction[16];
    if (nanos % 1000000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1000);
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
    }
    out += fraction;
  }
  return out + "Z";
}

std::expected<Timestamp, std::string> parse_rfc3339(const std::string& text) {
  const auto invalid = [&] { return std::unexpected("invalid RFC 3339 date-time: \"" + text + "\""); };
  std::size_t i = 0;
  auto digits = [&](std::size_t count, int& value) {
    if (i + count > text.size()) return false;
    value = 0;
    for (std::size_t k = 0; k < count; ++k) {
      char c = text[i + k];
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      value = value * 10 + (c - '0');
    }
    i += count;
    return true;
  };
  auto expect = [&](auto accept) {
    if (i >= text.size() || !accept(text[i])) return false;
    ++i;
    return true;
  };
  auto is = [](char wanted) { return [wanted](char c) { return c == wanted; }; };

  int year, month, day, hour, minute, second;
  if (!digits(4, year) || !expect(is('-')) || !digits(2, month) || !expect(is('-')) || !digits(2, day)) {
    return invalid();
  }
  if (!expect([](char c) { return c == 'T' || c == 't' || c == ' '; })) return invalid();
  if (!digits(2, hour) || !expect(is(':')) || !digits(2, minute) || !expect(is(':')) || !digits(2, second)) {
    return invalid();
  }
  long long nanos = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int scale = 100000000;
    std::size_t start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      nanos += (text[i] - '0') * static_cast<long long>(scale);
      scale /= 10;
      ++i;
    }
    if (i == start) return invalid();
  }
  int offset_minutes = 0;
  if (expect([](char c) { return c == 'Z' || c == 'z'; })) {
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int sign = text[i] == '-' ? -1 : 1;
    ++i;
    int oh, om;
    if (!digits(2, oh) || !expect(is(':')) || !digits(2, om) || oh > 23 || om > 59) return invalid();
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return invalid();
  }
  if (i != text.size()) return invalid();

  const chr::year_month_day date{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                 chr::day{static_cast<unsigned>(day)}};
  // Leap seconds (":60") are accepted as the last second of the minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return invalid();
  Timestamp when = chr::sys_days{date} + chr::hours{hour} + chr::minutes{minute} +
                   chr::seconds{second == 60 ? 59 : second} + chr::nanoseconds{nanos};
  return when - chr::minutes{offset_minutes};
}

Timestamp now_utc() { return chr::time_point_cast<chr::nanoseconds>(chr::system_clock::now()); }

}  // namespace ravo
