/*
 * Keeps the latest failure text under one mutex: telling overwrites it, holding freezes it into a
 * second string, and printing emits that string once. Lines are built under the lock but written
 * after it is released, so slow output does not hold up a telling thread.
 */
#include "platform/hostcause.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex lock;
std::string latest;
std::string held;
bool holding = false;
bool printed = false;

std::string Line(const std::string& cause) {
  return "tebro: " + cause + "\n";
}

}  // namespace

void TellHostCause(const std::string& cause) {
  std::lock_guard<std::mutex> guard(lock);
  if (!holding) latest = cause;
}

void ForgetHostCause() {
  std::lock_guard<std::mutex> guard(lock);
  if (!holding) latest.clear();
}

void HoldHostCause() {
  std::string line;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (holding) return;
    // Set before the empty check, so a cause told later stays out even when there was none to
    // hold.
    holding = true;
    held = latest;
    if (held.empty()) return;
    line = Line(held);
  }
  const char* path = std::getenv("TEBRO_LOG");
  if (path == nullptr || *path == '\0') return;
  if (FILE* log = std::fopen(path, "a")) {
    std::fputs(line.c_str(), log);
    std::fclose(log);
  }
}

void PrintHostCause() {
  std::string line;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (printed || held.empty()) return;
    printed = true;
    line = Line(held);
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}
