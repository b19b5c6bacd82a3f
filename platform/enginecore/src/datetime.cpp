// Dates, times, time stamps, the clock and the session's formats.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core.h"
#include "ulmex_test.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/time.h>

#include <ctime>
#endif

namespace ulx {
namespace {

constexpr std::int32_t kMsPerMinute = 60'000;

// Days from 0001-01-01 (day 1) in the proleptic Gregorian calendar.
std::int32_t DaysFromCivil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 is day 719163 here; the classic algorithm counts from 0000-03-01.
    return era * 146097 + static_cast<std::int32_t>(doe) - 305;
}

void CivilFromDays(std::int32_t z, int& y, unsigned& m, unsigned& d) {
    z += 305;
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe) + era * 400 + (m <= 2);
}

bool Leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(int y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && Leap(y) ? 29 : kDays[m - 1];
}

constexpr std::int32_t kMaxDate = 3652059; // 9999-12-31

struct Clock {
    std::mutex lock;
    double fixed = 0; // 0: the system clock
};

Clock& InjectedClock() {
    static Clock* instance = new Clock;
    return *instance;
}

double SystemNow() {
#if defined(_WIN32)
    SYSTEMTIME t;
    GetLocalTime(&t);
    const std::int32_t date = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
    const double time =
        ((t.wHour * 60.0 + t.wMinute) * 60.0 + t.wSecond) * 1000.0 + t.wMilliseconds;
#else
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm t{};
    const std::time_t secs = tv.tv_sec;
    localtime_r(&secs, &t);
    const std::int32_t date = DaysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1),
                                            static_cast<unsigned>(t.tm_mday));
    const double time =
        ((t.tm_hour * 60.0 + t.tm_min) * 60.0 + t.tm_sec) * 1000.0 + tv.tv_usec / 1000;
#endif
    return date * double(MS_PER_DAY) + time;
}

double Now() {
    Clock& c = InjectedClock();
    std::lock_guard lock(c.lock);
    return c.fixed != 0 ? c.fixed : SystemNow();
}

template <typename T> DBIResult GetFormat(T* out, T SessionCore::*member) {
    if (!out) return DBIERR_INVALIDPARAM;
    SessionCore& s = ActiveSessionCore();
    ScopedLock lock(s.lock);
    *out = s.*member;
    return DBIERR_NONE;
}

template <typename T> DBIResult SetFormat(const T* in, T SessionCore::*member) {
    if (!in) return DBIERR_INVALIDPARAM;
    SessionCore& s = ActiveSessionCore();
    ScopedLock lock(s.lock);
    s.*member = *in;
    return DBIERR_NONE;
}

} // namespace

bool DecodeDate(std::int32_t date, int& year, unsigned& month, unsigned& day) {
    if (date < 1 || date > kMaxDate) return false;
    CivilFromDays(date, year, month, day);
    return true;
}

bool EncodeDate(int year, unsigned month, unsigned day, std::int32_t& date) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    date = DaysFromCivil(year, month, day);
    return true;
}

bool ValidDate(std::int32_t date) {
    return date >= 0 && date <= kMaxDate;
}

bool ValidTime(std::uint32_t time) {
    return time < std::uint32_t(MS_PER_DAY);
}

bool ValidTimeStamp(double timeStamp) {
    return std::isfinite(timeStamp) && timeStamp >= 0 &&
           timeStamp < (kMaxDate + 1.0) * double(MS_PER_DAY);
}

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult)
LsDateEncode(std::uint16_t month, std::uint16_t day, std::int16_t year, std::int32_t* date) try {
    if (!date) return DBIERR_INVALIDPARAM;
    return EncodeDate(year, month, day, *date) ? DBIERR_NONE : DBIERR_OUTOFRANGE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
LsDateDecode(std::int32_t date, std::uint16_t* month, std::uint16_t* day, std::int16_t* year) try {
    if (!month || !day || !year) return DBIERR_INVALIDPARAM;
    int y = 0;
    unsigned m = 0, d = 0;
    if (!DecodeDate(date, y, m, d)) return DBIERR_OUTOFRANGE;
    *month = static_cast<std::uint16_t>(m);
    *day = static_cast<std::uint16_t>(d);
    *year = static_cast<std::int16_t>(y);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
LsTimeEncode(std::uint16_t hour, std::uint16_t minute, std::uint16_t msInMinute,
             std::uint32_t* time) try {
    if (!time) return DBIERR_INVALIDPARAM;
    if (hour > 23 || minute > 59 || msInMinute >= kMsPerMinute) return DBIERR_OUTOFRANGE;
    *time = (hour * 60u + minute) * kMsPerMinute + msInMinute;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
LsTimeDecode(std::uint32_t time, std::uint16_t* hour, std::uint16_t* minute,
             std::uint16_t* msInMinute) try {
    if (!hour || !minute || !msInMinute) return DBIERR_INVALIDPARAM;
    if (!ValidTime(time)) return DBIERR_OUTOFRANGE;
    *msInMinute = static_cast<std::uint16_t>(time % kMsPerMinute);
    const std::uint32_t minutes = time / kMsPerMinute;
    *minute = static_cast<std::uint16_t>(minutes % 60);
    *hour = static_cast<std::uint16_t>(minutes / 60);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
LsTimeStampEncode(std::int32_t date, std::uint32_t time, double* timeStamp) try {
    if (!timeStamp) return DBIERR_INVALIDPARAM;
    if (!ValidDate(date) || !ValidTime(time)) return DBIERR_OUTOFRANGE;
    *timeStamp = date * double(MS_PER_DAY) + time;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
LsTimeStampDecode(double timeStamp, std::int32_t* date, std::uint32_t* time) try {
    if (!date || !time) return DBIERR_INVALIDPARAM;
    if (!ValidTimeStamp(timeStamp)) return DBIERR_OUTOFRANGE;
    const double days = std::floor(timeStamp / MS_PER_DAY);
    *date = static_cast<std::int32_t>(days);
    *time = static_cast<std::uint32_t>(timeStamp - days * MS_PER_DAY);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiDateEncode(std::uint16_t month, std::uint16_t day, std::int16_t year, std::int32_t* date) try {
    return LsDateEncode(month, day, year, date);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiDateDecode(std::int32_t date, std::uint16_t* month, std::uint16_t* day, std::int16_t* year) try {
    return LsDateDecode(date, month, day, year);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiTimeEncode(std::uint16_t hour, std::uint16_t minute, std::uint16_t msInMinute,
              std::uint32_t* time) try {
    return LsTimeEncode(hour, minute, msInMinute, time);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiTimeDecode(std::uint32_t time, std::uint16_t* hour, std::uint16_t* minute,
              std::uint16_t* msInMinute) try {
    return LsTimeDecode(time, hour, minute, msInMinute);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiTimeStampEncode(std::int32_t date, std::uint32_t time, double* timeStamp) try {
    return LsTimeStampEncode(date, time, timeStamp);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiTimeStampDecode(double timeStamp, std::int32_t* date, std::uint32_t* time) try {
    return LsTimeStampDecode(timeStamp, date, time);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) LsGetTimeStampEncode(double* timeStamp) try {
    if (!timeStamp) return DBIERR_INVALIDPARAM;
    *timeStamp = std::floor(Now());
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) LsGetDate(std::int32_t* date) try {
    if (!date) return DBIERR_INVALIDPARAM;
    std::uint32_t time = 0;
    return LsTimeStampDecode(std::floor(Now()), date, &time);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) LsGetTime(std::uint32_t* time) try {
    if (!time) return DBIERR_INVALIDPARAM;
    std::int32_t date = 0;
    return LsTimeStampDecode(std::floor(Now()), &date, time);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
OsGetTime(std::uint16_t* hour, std::uint16_t* minute, std::uint16_t* msInMinute) try {
    std::uint32_t time = 0;
    if (DBIResult rc = LsGetTime(&time)) return rc;
    return LsTimeDecode(time, hour, minute, msInMinute);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) DbiGetDateFormat(FMTDate* f) try {
    return GetFormat(f, &SessionCore::dateFormat);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiSetDateFormat(const FMTDate* f) try {
    if (f && f->mode > 2) return DBIERR_INVALIDPARAM;
    return SetFormat(f, &SessionCore::dateFormat);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetTimeFormat(FMTTime* f) try {
    return GetFormat(f, &SessionCore::timeFormat);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiSetTimeFormat(const FMTTime* f) try {
    return SetFormat(f, &SessionCore::timeFormat);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetNumberFormat(FMTNumber* f) try {
    return GetFormat(f, &SessionCore::numberFormat);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiSetNumberFormat(const FMTNumber* f) try {
    return SetFormat(f, &SessionCore::numberFormat);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) SqlDateString(std::int32_t date, char* out) try {
    if (!out) return DBIERR_INVALIDPARAM;
    int y = 0;
    unsigned m = 0, d = 0;
    out[0] = '\0';
    if (!DecodeDate(date, y, m, d)) return DBIERR_OUTOFRANGE;
    std::snprintf(out, 12, "%2u/%02u/%04d", m, d, y);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxTestSetClock(double timeStamp) try {
    if (!std::isfinite(timeStamp) || timeStamp < 0) return DBIERR_INVALIDPARAM;
    Clock& c = InjectedClock();
    std::lock_guard lock(c.lock);
    c.fixed = timeStamp;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxTestAdvanceClock(double ms) try {
    Clock& c = InjectedClock();
    std::lock_guard lock(c.lock);
    if (c.fixed == 0 || !std::isfinite(ms) || c.fixed + ms <= 0) return DBIERR_INVALIDPARAM;
    c.fixed += ms;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
