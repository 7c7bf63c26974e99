// A user account of its own for a test that must not run as root (root
// passes permission checks that an ordinary user meets). Made with useradd
// when the test runs as root and removed again with userdel however the
// test ends; elsewhere it is not made, and Why() says why. End the
// programs run as the user before it goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class TestUser {
 public:
  TestUser();
  ~TestUser();
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  bool Made() const { return made_; }
  const std::string& Why() const { return why_; }
  uid_t Uid() const { return uid_; }
  gid_t Gid() const { return gid_; }
  // The command line that runs argv as this user (no other groups).
  std::vector<std::string> RunAs(const std::vector<std::string>& argv) const;
  // Hands a file or directory to this user; false when that fails.
  bool Give(const std::string& path) const;

 private:
  std::string name_;
  bool created_ = false;  // the account exists and is removed at the end
  bool made_ = false;     // and is ready to use
  std::string why_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};
