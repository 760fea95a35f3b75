// Local listing times to UTC, remembered per quarter of an hour: zones change their offset
// only at such boundaries, and a listing holds many entries of the same hours.
#pragma once

#include <cstdint>
#include <unordered_map>

class LocalTimeCache {
  public:
    // Seconds of local calendar fields (read as if UTC) to seconds in UTC; unchanged when
    // the zone cannot convert them.
    std::int64_t ToUtc(std::int64_t localSeconds);

  private:
    std::unordered_map<std::int64_t, std::int64_t> shiftByQuarter_;
};
