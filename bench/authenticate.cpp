// Compares the time Authenticate takes for an unknown name with the time for
// a known name and a wrong password: both must cost one cost-12 bcrypt check,
// so that response times do not tell which names exist.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "auth/bcrypt.h"
#include "auth/store.h"
#include "logging/logging.h"

namespace {

template <class F>
double BestMillis(int rounds, F f) {
  double best = 1e18;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main() {
  using namespace tollvane;
  const auto dir = std::filesystem::temp_directory_path() / "tollvane-bench-auth";
  std::filesystem::create_directories(dir);
  auto store = auth::NewStore((dir / "users.json").string(), logging::NewConsole());
  if (!store) return 1;
  auth::User user;
  user.Username = "alice";
  user.PasswordHash = auth::HashPassword("right").value();
  user.Enabled = true;
  (void)(*store)->AddUser(user);

  const int rounds = 5;
  const double unknown = BestMillis(rounds, [&] { (void)(*store)->Authenticate("nobody", "x"); });
  const double wrong = BestMillis(rounds, [&] { (void)(*store)->Authenticate("alice", "x"); });
  std::printf("unknown name:   %.1f ms\nwrong password: %.1f ms\nratio:          %.3f\n", unknown,
              wrong, unknown / wrong);
  std::filesystem::remove_all(dir);
  return 0;
}
