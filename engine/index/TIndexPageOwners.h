// Which pages of an index file each tree, the full-text parameter chain and
// the free chain hold. A page held twice (by two trees, or by a tree and the
// free chain), a free chain that leaves the file or runs in a circle, and
// pages that nothing holds are faults of the file: each is reported once, in
// the words verify prints. The tool's index check and the table's check (which
// repair rebuilds the indexes by) both use it.
//
// Thread contract: one check, on the thread that runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vorezi {

class TIndexFile;

class TIndexPageOwners {
 public:
  using TFaultSink = std::function<void(const std::string& message)>;

  TIndexPageOwners(TIndexFile& file, TFaultSink fault) : file_(file), fault_(std::move(fault)) {}

  // "primary index" or "index NAME": how messages name the tree of a slot.
  static std::string SlotLabel(const TIndexFile& file, int slot);
  std::string SlotLabel(int slot) const { return SlotLabel(file_, slot); }

  // The pages a tree's walk visited (TIndexTree::CheckTree), held by `label`.
  void ClaimTree(const std::vector<std::uint32_t>& pages, const std::string& label);
  // The full-text parameter chain, the free chain, and the pages nothing
  // holds; call after every tree was claimed.
  void CheckChainsAndLostPages();

  bool Clean() const { return clean_; }

 private:
  void Claim(std::uint32_t page, const std::string& label);
  void Fault(const std::string& message);

  TIndexFile& file_;
  TFaultSink fault_;
  std::map<std::uint32_t, std::string> owner_;
  bool clean_ = true;
};

}  // namespace vorezi
