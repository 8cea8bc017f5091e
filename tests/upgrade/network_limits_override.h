#pragma once
// Shortened or lowered network limits for one test, restored when the object goes.

#include <functional>

#include "upgrade/http_client.h"

namespace testing_support {

class Limits {
 public:
  explicit Limits(const std::function<void(upgrade::NetworkLimits&)>& change)
      : normal_(upgrade::CurrentNetworkLimits()) {
    upgrade::NetworkLimits changed = normal_;
    if (change) change(changed);
    upgrade::SetNetworkLimitsForTesting(changed);
  }
  ~Limits() { upgrade::SetNetworkLimitsForTesting(normal_); }
  Limits(const Limits&) = delete;
  Limits& operator=(const Limits&) = delete;

 private:
  upgrade::NetworkLimits normal_;
};

}  // namespace testing_support
