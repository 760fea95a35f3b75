#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace zev::harness {

// Sets TZ for the life of the object and restores the zone the process had before.
class ScopedTz {
  public:
    explicit ScopedTz(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz() {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;

  private:
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace zev::harness
