// Whether a started run waits for another process's lock, read from the kernel's table of locks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace dovrane::test {

// Whether process `pid` waits for a flock (a "->" line of /proc/locks names its waiters).
inline bool waits_for_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) about " " + std::string.
  std::string who = " ";
  who += std::to_string(pid);
  who += ' ';
  while (std::getline(locks, line))
    if (line.find("->") != std::string::npos && line.find(who) != std::string::npos) return true;
  return false;
}

// Waits, `patience` at most, until process `pid` waits for a flock; whether it does.
inline bool await_lock_wait(pid_t pid, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!waits_for_lock(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return waits_for_lock(pid);
}

}  // namespace dovrane::test
