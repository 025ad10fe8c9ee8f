// What a file check reports: each fault's text through the caller's
// callback, and in a repair run the outcome after it, ", error fixed" or
// ", error cannot be fixed", as verify and repair print them. The data file's
// and the index file's checks report through it, so both speak alike.
//
// Thread contract: used by the thread that runs the check.
#pragma once

#include <string>
#include <string_view>

#include "engine/cache/TBufferedFile.h"

namespace vorezi {

class TCheckReport {
 public:
  static constexpr std::string_view kFixed = ", error fixed";
  static constexpr std::string_view kCannotFix = ", error cannot be fixed";

  TCheckReport(const TVerifyCallback& progress, bool repair)
      : progress_(progress), repair_(repair) {}

  // From now on a repair run fixes nothing: each fault it reports is one it
  // cannot fix (what a check does once it finds that a fix would rest on a
  // guess).
  void RefuseFixes() { refused_ = true; }

  bool Repair() const { return repair_; }
  // Whether no fault was reported.
  bool Clean() const { return clean_; }

  // Reports a fault that repair fixes with the words of `fixedSuffix`;
  // returns whether it is to be fixed now (a repair run).
  bool Fixable(const std::string& text, std::string_view fixedSuffix = kFixed) {
    if (refused_) {
      Unfixable(text);
      return false;
    }
    Report(repair_ ? text + std::string(fixedSuffix) : text);
    return repair_;
  }
  // Reports a fault that nothing sound can be put in place of.
  void Unfixable(const std::string& text) {
    Report(repair_ ? text + std::string(kCannotFix) : text);
  }

 private:
  void Report(const std::string& message) {
    clean_ = false;
    if (progress_) progress_(message);
  }

  const TVerifyCallback& progress_;
  bool repair_;
  bool refused_ = false;
  bool clean_ = true;
};

}  // namespace vorezi
