/*
 * Rounds a local time to a whole count of seconds, turns such a count into a calendar stamp, and
 * frames log lines for output. LogStamp takes its count from StampSecond and derives the date only
 * after rounding, so a carry past midnight reaches the date too.
 */
#include "platform/log_line.h"

#include <cstdint>
#include <cstdio>

#include "platform/floor_div.h"

namespace foxtone {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// The proleptic Gregorian date `days` after 1970-01-01: years counted from March, so that the
// leap day ends its year, in eras of 400 years.
CivilDate CivilFromDays(std::int64_t days) {
  // Day 0 becomes 719468, counted from 0000-03-01: era 4, its day 135080, year 369, day 306 from
  // March, hence 1970-01-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  const int month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

std::int64_t StampSecond(const LocalTime& time) {
  return time.day * kSecondsPerDay + (std::int64_t{time.hour} * 60 + time.minute) * 60 +
         time.second + (time.hundredths >= 50 ? 1 : 0);
}

std::string LogStamp(const LocalTime& time) {
  const std::int64_t seconds = StampSecond(time);
  // Flooring keeps `second` in 0..86399 before 1970 as well: -1 gives day -1, second 86399.
  const std::int64_t day = FloorDiv(seconds, kSecondsPerDay);
  const std::int64_t second = seconds - day * kSecondsPerDay;
  const CivilDate date = CivilFromDays(day);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                static_cast<int>(second % 60));
  return text;
}

std::string LineBytes(const LogLine& line, bool priorityPrefix) {
  std::string bytes;
  bytes.reserve(line.text.size() + 5);
  if (priorityPrefix) {
    bytes += '<';
    // One character holds the number only while priorities stay within 0..9.
    bytes += static_cast<char>('0' + static_cast<int>(line.priority));
    bytes += '>';
  }
  bytes += line.text;
  bytes += '\n';
  return bytes;
}

}  // namespace foxtone
