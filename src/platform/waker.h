// Wakes threads that wait for sockets to become readable. Once Set, the
// waker's handle stays readable for good, so every wait that includes it
// (now or later, in any number of threads) ends at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/result.h"

namespace tollvane::net {

class Waker {
 public:
  static Result<std::unique_ptr<Waker>> New();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Safe from any thread, any number of times.
  void Set();
  bool IsSet() const { return set_.load(); }
  // The handle to wait on for readability: a socket on Windows (so that
  // select can watch it), a pipe elsewhere.
  uintptr_t Handle() const { return wait_; }
  // The poll(2) event bit that asks for readability (POLLIN; Winsock's value
  // differs from the POSIX one).
  static short ReadableEvent();

 private:
  Waker(uintptr_t wait, uintptr_t signal) : wait_(wait), signal_(signal) {}

  const uintptr_t wait_;
  const uintptr_t signal_;
  std::atomic<bool> set_{false};
};

}  // namespace tollvane::net
