#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace qel {

// Unattended sign-on waits longer after each refusal, so that trying
// passwords from a script costs time rather than being free: the refusals in
// a row are counted in a small file of the account that signs on (in the
// temporary folder, 0600, never opened through a link nor used when another
// account owns it), and an attempt after n refusals first waits 2^(n-1)
// seconds, at most kMaxWait. An accepted sign-on clears the count.
//
// Thread contract: one object per sign-on; the file is shared by the
// account's processes, which may race on it (a lost count costs one wait).
class TSignOnThrottle {
 public:
  static constexpr std::chrono::seconds kMaxWait{60};
  using TSleep = std::function<void(std::chrono::seconds)>;

  // The account's count file: the temporary folder, "zkgesec-", the user id.
  static std::string DefaultPath();

  explicit TSignOnThrottle(std::string path = DefaultPath(), TSleep sleep = {});

  // Waits as the refusals so far ask; returns the wait.
  std::chrono::seconds WaitBeforeAttempt();
  // Counts a refusal, or clears the count after an accepted sign-on.
  void Record(bool accepted);

  int Refusals() const;

 private:
  void Store(int refusals) const;

  std::string path_;
  TSleep sleep_;
};

}  // namespace qel
