// Time of one cost-12 bcrypt hash (the work of every login and password change).
// Usage: bench_bcrypt [runs]   (default 7)
// Prints one line: "bcrypt cost 12: min_ms=... median_ms=... runs=..."
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "auth/bcrypt.h"

int main(int argc, char** argv) {
  using tollvane::auth::BcryptHash;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  tollvane::auth::BcryptSalt salt{};
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(0x5a ^ (i * 37));

  std::vector<double> times_ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto hash = BcryptHash("correct horse battery staple", tollvane::auth::kBcryptCost, salt);
    const auto end = std::chrono::steady_clock::now();
    if (!hash.ok()) {
      std::fprintf(stderr, "bcrypt failed: %s\n", hash.error().message.c_str());
      return 1;
    }
    times_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times_ms.begin(), times_ms.end());
  std::printf("bcrypt cost 12: min_ms=%.1f median_ms=%.1f runs=%d\n", times_ms.front(),
              times_ms[times_ms.size() / 2], runs);
  return 0;
}
