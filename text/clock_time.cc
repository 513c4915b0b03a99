#include "text/clock_time.h"

namespace lopline {
namespace {

struct Date {
  std::int64_t year;
  int month;
  int day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01, through eras of 400 years
// that start on a March 1st, where every leap day falls at an era's year's end.
Date dateOfDay(std::int64_t days) {
  days += 719468;  // from 0000-03-01
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 for March
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

void appendDigits(std::string& text, std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (digits.size() < static_cast<std::size_t>(width)) {
    text.append(static_cast<std::size_t>(width) - digits.size(), '0');
  }
  text += digits;
}

// Floor division: a moment before 1970 still lies in the day that began before it.
std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  return quotient * divisor > value ? quotient - 1 : quotient;
}

}  // namespace

std::string clockTimeText(std::int64_t seconds, std::int32_t utcOffsetSeconds) {
  const std::int64_t local = seconds + utcOffsetSeconds;
  const std::int64_t days = floorDivide(local, 86400);
  const std::int64_t secondOfDay = local - days * 86400;
  const Date date = dateOfDay(days);
  std::string text;
  appendDigits(text, date.year, 4);
  text += '-';
  appendDigits(text, date.month, 2);
  text += '-';
  appendDigits(text, date.day, 2);
  text += ' ';
  appendDigits(text, secondOfDay / 3600, 2);
  text += ':';
  appendDigits(text, secondOfDay / 60 % 60, 2);
  text += ':';
  appendDigits(text, secondOfDay % 60, 2);
  const std::int32_t offsetMinutes =
      (utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds) / 60;
  text += utcOffsetSeconds < 0 ? " -" : " +";
  appendDigits(text, offsetMinutes / 60, 2);
  appendDigits(text, offsetMinutes % 60, 2);
  return text;
}

}  // namespace lopline
