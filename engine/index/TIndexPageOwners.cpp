/*
 * Records which tree or chain holds each index page. It reports a page held twice, a free chain
 * that leaves the file or loops, and pages that nothing holds. Trees are claimed first through
 * ClaimTree. CheckChainsAndLostPages then claims the full-text parameter chain, checks the free
 * chain against the claims and counts what is left. Every fault clears clean_ and goes to the
 * sink, if one was given.
 */
#include "engine/index/TIndexPageOwners.h"

#include <set>

#include "engine/index/TIndexFile.h"
#include "engine/index/TPage.h"

namespace vorezi {

std::string TIndexPageOwners::SlotLabel(const TIndexFile& file, int slot) {
  return slot == kPrimaryIndexSlot ? std::string("primary index")
                                   : "index " + file.IndexDefinition(slot).Name();
}

void TIndexPageOwners::Fault(const std::string& message) {
  clean_ = false;
  if (fault_) fault_(message);
}

void TIndexPageOwners::Claim(std::uint32_t page, const std::string& label) {
  // emplace keeps the first owner, so a second claim reports both labels and the page stays with
  // the first.
  auto [it, fresh] = owner_.emplace(page, label);
  if (!fresh)
    Fault("Page " + std::to_string(page) + " is used by " + it->second + " and by " + label);
}

void TIndexPageOwners::ClaimTree(const std::vector<std::uint32_t>& pages,
                                 const std::string& label) {
  for (std::uint32_t page : pages) Claim(page, label);
}

void TIndexPageOwners::CheckChainsAndLostPages() {
  // The full-text index's parameter chain.
  std::set<std::uint32_t> seen;
  // A zero, out-of-range or already-seen page ends this chain without a fault.
  for (std::uint32_t n = file_.DataRootPage(kTextIndexSlot);
       n != 0 && file_.ValidPageNumber(n) && seen.insert(n).second;) {
    Claim(n, "the full-text parameters");
    TPage* page = file_.GetIndexPage(n);
    n = page->NextPage();
    file_.ReleasePage(page);
  }
  // The free chain: free pages belong to no tree, and the chain ends.
  std::set<std::uint32_t> freePages;
  for (std::uint32_t n = file_.FirstFreePage(); n != 0;) {
    if (!file_.ValidPageNumber(n)) {
      Fault("The free page chain leads to page " + std::to_string(n) +
            ", which the file does not have");
      break;
    }
    if (!freePages.insert(n).second) {
      Fault("The free page chain runs in a circle at page " + std::to_string(n));
      break;
    }
    // The count check comes first, so owner_[n] reads an existing entry and adds none.
    if (owner_.count(n) != 0)
      Fault("Page " + std::to_string(n) + " is on the free chain and used by " + owner_[n]);
    TPage* page = file_.GetIndexPage(n);
    n = page->NextPage();
    file_.ReleasePage(page);
  }
  std::uint32_t lost = 0;
  // Page numbers start at 1 here. With NextPageNumber 10, pages 1 to 9 are counted, and a single
  // message gives the total.
  for (std::uint32_t n = 1; n < file_.NextPageNumber(); ++n) {
    if (owner_.count(n) == 0 && freePages.count(n) == 0) ++lost;
  }
  if (lost > 0)
    Fault(std::to_string(lost) + " index pages belong to no index and are not on the free chain");
}

}  // namespace vorezi
