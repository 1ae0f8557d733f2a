#pragma once
// The core's one exception type. The core throws it only for conditions that
// would otherwise be undefined behaviour (a size that cannot be represented, an
// index out of range); the host frames turn it into their own failure reports.
#include <stdexcept>
#include <string>

namespace tessaline {

class CoreError : public std::runtime_error {
 public:
  explicit CoreError(const std::string& what) : std::runtime_error(what) {}
  explicit CoreError(const char* what) : std::runtime_error(what) {}
};

}  // namespace tessaline
