// Local time is UTC while the object lives (TZ set, and put back after): the servers list
// times in UTC, so texts in local time then compare one for one on every machine.
#pragma once

#include <stdlib.h>

#include <ctime>
#include <optional>
#include <string>

namespace testsupport {

class ScopedUtcTime {
 public:
  ScopedUtcTime() {
    if (const char* tz = getenv("TZ")) saved_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~ScopedUtcTime() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedUtcTime(const ScopedUtcTime&) = delete;
  ScopedUtcTime& operator=(const ScopedUtcTime&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace testsupport
