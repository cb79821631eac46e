#include "client_process.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace tollvane::testing {
namespace {

std::string ReadAll(const std::string& local_path) {
  std::ifstream in(std::filesystem::u8path(local_path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

ProgramResult RunShell(const std::string& script, int timeout_seconds) {
  static std::atomic<int> counter{0};
  std::random_device rd;
  const std::string dir =
      "/tmp/tollvane-client-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1));
  std::filesystem::create_directories(std::filesystem::u8path(LocalPath(dir)));
  {
    std::ofstream out(std::filesystem::u8path(LocalPath(dir + "/script.sh")), std::ios::binary);
    out << "PATH=/usr/bin:/bin; export PATH; HOME=" << dir << "; export HOME; cd " << dir << "\n"
        << script << "\n";
  }
  {
    // The exit code appears in one step, once everything else is written.
    std::ofstream out(std::filesystem::u8path(LocalPath(dir + "/run.sh")), std::ios::binary);
    out << "cd " << dir << "\n"
        << "timeout -k 5 " << timeout_seconds << " sh script.sh </dev/null >output 2>&1\n"
        << "echo $? >code.tmp && mv code.tmp code\n";
  }
  ProgramResult result;
  if (LaunchShell(dir + "/run.sh", dir)) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds + 30);
    const auto code_path = std::filesystem::u8path(LocalPath(dir + "/code"));
    while (!std::filesystem::exists(code_path) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (std::filesystem::exists(code_path))
      result.exit_code = std::stoi(ReadAll(LocalPath(dir + "/code")));
    result.output = ReadAll(LocalPath(dir + "/output"));
  }
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::u8path(LocalPath(dir)), ec);
  return result;
}

}  // namespace tollvane::testing
