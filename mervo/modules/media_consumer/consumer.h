#pragma once

namespace mervo {

// Base of every consumer.
class Consumer {
 public:
  Consumer() = default;
  virtual ~Consumer();
  Consumer(const Consumer&) = delete;
  Consumer& operator=(const Consumer&) = delete;
};

}  // namespace mervo
