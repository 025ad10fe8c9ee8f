// A data source connects a dataset to what follows its rows: a detail table
// whose range follows the master's current row, or a query whose parameters
// take the master's values. Those register links and are told of every
// scroll and change of the dataset.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "engine/components/TComponent.h"
#include "engine/components/TDataSet.h"

namespace vorezi {

// Thread contract: used with its dataset, by one thread.
class TDataSource : public TComponent {
 public:
  using TLink = std::function<void(TDataEvent)>;

  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);

  // Returns the link's handle for RemoveLink.
  int AddLink(TLink link);
  void RemoveLink(int handle);
  // Tells every link (the dataset calls this).
  void NotifyLinks(TDataEvent event);

  std::function<void(TDataSource&)> OnDataChange;

 private:
  friend class TDataSet;
  TDataSet* dataSet_ = nullptr;
  std::vector<std::pair<int, TLink>> links_;
  int nextHandle_ = 1;
};

}  // namespace vorezi
