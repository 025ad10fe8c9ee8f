#include "engine/components/TDataSource.h"

#include <algorithm>

namespace vorezi {

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Whatever links to the source (a detail table) lets go of it first.
  NotifyLinks(TDataEvent::deSourceDestroyed);
  links_.clear();
  if (dataSet_ != nullptr) dataSet_->RemoveDataSource(this);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_ != nullptr) dataSet_->RemoveDataSource(this);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) dataSet_->AddDataSource(this);
  NotifyLinks(TDataEvent::deDataSetChange);
}

int TDataSource::AddLink(TLink link) {
  links_.emplace_back(nextHandle_, std::move(link));
  return nextHandle_++;
}

void TDataSource::RemoveLink(int handle) {
  links_.erase(std::remove_if(links_.begin(), links_.end(),
                              [&](const auto& l) { return l.first == handle; }),
               links_.end());
}

void TDataSource::NotifyLinks(TDataEvent event) {
  // A link may remove itself while it is told.
  const auto links = links_;
  for (const auto& link : links) link.second(event);
  if (OnDataChange && event != TDataEvent::deStateChange &&
      event != TDataEvent::deSourceDestroyed) {
    OnDataChange(*this);
  }
}

}  // namespace vorezi
