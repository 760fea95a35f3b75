#include "listing/LocalTimeCache.h"

#include <ctime>

#include "component/TimeHelpers.h"

std::int64_t LocalTimeCache::ToUtc(std::int64_t local) {
    const std::int64_t quarter = local >= 0 ? local / 900 : (local - 899) / 900;
    const auto found = shiftByQuarter_.find(quarter);
    if (found != shiftByQuarter_.end()) return local - found->second;
    std::tm tm{};
    UnixTimeToTm(local, &tm);
    SYSTEMTIME st{};
    TmToSystemTime(&st, &tm);
    std::int64_t shift = 0;
    if (LocalToUtcTimeAnyYear(&st)) {
        std::tm utc{};
        SystemTimeToTm(&utc, &st);
        shift = local - static_cast<std::int64_t>(timegm(&utc));  // timegm: also before 1970
    }
    shiftByQuarter_.emplace(quarter, shift);
    return local - shift;
}
