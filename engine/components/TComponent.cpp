/*
 * Keeps owner lists in step with lifetimes: a component joins its owner's list when it is made,
 * and when destroyed it frees what it owns and then leaves that list.
 */
#include "engine/components/TComponent.h"

#include <algorithm>

namespace vorezi {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  destroying_ = true;
  FreeComponents();
  if (owner_ != nullptr) {
    auto& list = owner_->components_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

void TComponent::FreeComponents() {
  while (!components_.empty()) {
    // Each destructor takes itself out of the list.
    delete components_.back();
  }
}

void TComponent::EndLoading() {
  loading_ = false;
  Loaded();
}

}  // namespace vorezi
